#include "platform/webview/gpu.h"

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace webview {
namespace {

bool truthy(const char* value) {
  if (!value || !*value) return false;
  std::string_view text(value);
  return text != "0" && text != "false" && text != "FALSE" && text != "no";
}

// What Mesa honours to put GL on the CPU whatever the hardware.
std::string software_gl_forced(const EnvReader& env) {
  if (truthy(env("LIBGL_ALWAYS_SOFTWARE"))) return "LIBGL_ALWAYS_SOFTWARE is set";
  for (const char* name : {"GALLIUM_DRIVER", "MESA_LOADER_DRIVER_OVERRIDE"}) {
    const char* value = env(name);
    if (!value) continue;
    std::string_view driver(value);
    if (driver == "llvmpipe" || driver == "softpipe" || driver == "swrast" || driver == "swr")
      return std::string(name) + "=" + value;
  }
  return {};
}

std::filesystem::path render_node(const std::filesystem::path& dri) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(dri, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename().string().starts_with("renderD")) return it->path();
  }
  return {};
}

}  // namespace

GpuVerdict judge_gpu(const std::filesystem::path& dri, const EnvReader& env) {
  std::filesystem::path node = render_node(dri);
  if (node.empty()) return {false, {}, "no GPU render node in " + dri.string()};
  if (std::string forced = software_gl_forced(env); !forced.empty())
    return {false, node, "software GL forced (" + forced + ")"};
  return {true, node, "GPU render node " + node.string()};
}

GpuVerdict judge_this_machine() {
  return judge_gpu("/dev/dri", [](const char* name) { return std::getenv(name); });
}

std::vector<std::pair<const char*, const char*>> engine_environment(const GpuVerdict& verdict) {
  std::vector<std::pair<const char*, const char*>> out;
  if (!verdict.accelerated) {
    // The DMA-BUF renderer would still bring up EGL in the UI process for
    // nothing.
    out.emplace_back("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
    // GDK would otherwise bring up GLX, and with it llvmpipe and LLVM, to
    // pick visuals for GL drawing that nothing in the UI process does.
    out.emplace_back("GDK_GL", "disable");
  }
  if (verdict.render_node.empty()) {
    // The engine loads the GL driver in the UI process (and, for llvmpipe,
    // LLVM: ~20 MB and a tenth of a second) only to learn which render node
    // to hand to the web process. There is none; naming the absent node
    // tells it so, and the web process falls back as it would have.
    out.emplace_back("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/dri/renderD128");
  }
  return out;
}

}  // namespace webview
