// Whether this machine draws web content on a GPU. Decided once per run,
// before the engine starts; no toolkit involved.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace webview {

struct GpuVerdict {
  bool accelerated = false;
  std::filesystem::path render_node;  // empty when the machine has none
  std::string reason;                 // one line for the debug log
};

// Reads an environment variable; null when it is not set.
using EnvReader = std::function<const char*(const char*)>;

// A GPU is there when `dri` holds a DRM render node (renderD*) and nothing
// in the environment forces software GL. Without one, GL runs on the CPU
// (llvmpipe): every shader is compiled at run time, and the sandboxed web
// process cannot keep a shader cache, so GL compositing only costs time and
// memory.
GpuVerdict judge_gpu(const std::filesystem::path& dri, const EnvReader& env);

// The same for this process: /dev/dri and its own environment.
GpuVerdict judge_this_machine();

// What the engine and GDK are told through the environment for a verdict,
// as name and value; whoever applies them leaves a variable the user set
// alone.
std::vector<std::pair<const char*, const char*>> engine_environment(const GpuVerdict& verdict);

}  // namespace webview
