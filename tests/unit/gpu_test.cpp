/*
 * Tests judge_gpu and engine_environment. judge_gpu reads a DRI device folder and an environment
 * lookup and returns a GpuVerdict holding accelerated, render_node and reason. engine_environment
 * turns that verdict into the name/value pairs the engine is started with. The fixture gives each
 * test its own temporary folder and an injected environment map, so nothing reads the real device
 * folder or the process environment. A file named renderD128 turns acceleration on, and certain
 * software-GL settings turn it off again while the node is still reported.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/webview/gpu.h"

namespace {

namespace fs = std::filesystem;

// Sets up and removes the per-test folder that judge() passes as the device folder.
class Gpu : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and test name in the folder name keep concurrent runs and different tests from
    // sharing files.
    dri_ = fs::temp_directory_path() /
           ("gpu_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removing first clears anything left by an earlier run that died before TearDown.
    fs::remove_all(dri_);
    fs::create_directories(dri_);
  }
  void TearDown() override { fs::remove_all(dri_); }

  // Creates a file of that name holding one NUL byte.
  void add_node(const std::string& name) { std::ofstream(dri_ / name).put('\0'); }

  // The lambda captures env by value, so the c_str pointers it returns live as long as the lambda.
  // Names missing from the map yield nullptr, the same result getenv gives for an unset variable.
  webview::GpuVerdict judge(std::map<std::string, std::string> env = {}) {
    return webview::judge_gpu(dri_, [env](const char* name) -> const char* {
      auto it = env.find(name);
      return it == env.end() ? nullptr : it->second.c_str();
    });
  }

  fs::path dri_;
};

TEST_F(Gpu, NeedsARenderNode) {
  EXPECT_FALSE(judge().accelerated);
  // A primary (modeset) node alone renders nothing for an unprivileged user.
  add_node("card0");
  // by-path is not a render node either.
  add_node("by-path");
  EXPECT_FALSE(judge().accelerated);
  // Without a render node the verdict names no node at all.
  EXPECT_TRUE(judge().render_node.empty());
  add_node("renderD128");
  auto verdict = judge();
  EXPECT_TRUE(verdict.accelerated);
  EXPECT_EQ(verdict.render_node, dri_ / "renderD128");
  EXPECT_NE(verdict.reason.find("renderD128"), std::string::npos) << verdict.reason;
}

TEST_F(Gpu, MissingDriFolderMeansNoGpu) {
  // A device folder that does not exist yields no acceleration and still a non-empty reason.
  auto verdict = webview::judge_gpu(dri_ / "absent", [](const char*) { return nullptr; });
  EXPECT_FALSE(verdict.accelerated);
  EXPECT_FALSE(verdict.reason.empty());
}

TEST_F(Gpu, SoftwareGlForcedByTheEnvironment) {
  add_node("renderD128");
  struct Case {
    const char* name;
    const char* value;
    bool accelerated;
  };
  // LIBGL_ALWAYS_SOFTWARE forces software only for "1" and "true", not for "0", "" or "false". The
  // GALLIUM_DRIVER values llvmpipe and softpipe, and MESA_LOADER_DRIVER_OVERRIDE=swrast, force it
  // too; the hardware driver names do not.
  const Case cases[] = {
      {"LIBGL_ALWAYS_SOFTWARE", "1", false},
      {"LIBGL_ALWAYS_SOFTWARE", "true", false},
      {"LIBGL_ALWAYS_SOFTWARE", "0", true},
      {"LIBGL_ALWAYS_SOFTWARE", "", true},
      {"LIBGL_ALWAYS_SOFTWARE", "false", true},
      {"GALLIUM_DRIVER", "llvmpipe", false},
      {"GALLIUM_DRIVER", "softpipe", false},
      {"GALLIUM_DRIVER", "radeonsi", true},
      {"MESA_LOADER_DRIVER_OVERRIDE", "swrast", false},
      {"MESA_LOADER_DRIVER_OVERRIDE", "iris", true},
  };
  for (const Case& c : cases) {
    auto verdict = judge({{c.name, c.value}});
    EXPECT_EQ(verdict.accelerated, c.accelerated) << c.name << "=" << c.value;
    // Forced or not, the node is still there for whoever needs it.
    EXPECT_EQ(verdict.render_node, dri_ / "renderD128");
    if (!c.accelerated) {
      // When software is forced, the reason names the variable responsible.
      EXPECT_NE(verdict.reason.find(c.name), std::string::npos) << verdict.reason;
    }
  }
}

// What the engine is told for each kind of machine: a GPU machine keeps the
// engine's own choices; the client and the benchmark's floor share this.
TEST_F(Gpu, EngineEnvironmentPerVerdict) {
  using Env = std::map<std::string, std::string>;
  // Collecting the pairs into a map makes the comparison independent of their order.
  auto environment = [](const webview::GpuVerdict& verdict) {
    Env out;
    for (const auto& [name, value] : webview::engine_environment(verdict)) out[name] = value;
    return out;
  };
  const Env software = {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}, {"GDK_GL", "disable"}};
  Env no_node = software;
  no_node["WEBKIT_WEB_RENDER_DEVICE_FILE"] = "/dev/dri/renderD128";

  // With no render node the engine gets the software pair plus a render device path under
  // /dev/dri, not under the fixture's folder.
  EXPECT_EQ(environment(judge()), no_node);
  add_node("renderD128");
  // An accelerated verdict adds nothing to the environment.
  EXPECT_EQ(environment(judge()), Env{});
  // Forced software with a node present drops the device path and keeps only the software pair.
  EXPECT_EQ(environment(judge({{"LIBGL_ALWAYS_SOFTWARE", "1"}})), software);
}

}  // namespace
