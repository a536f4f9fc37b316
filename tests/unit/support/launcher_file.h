// A launcher file as the build embeds it, for the tests of what is served.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "build_config.h"

namespace test {

// `key` is the file's path under launcher/ ("/index.html"); the workspace
// host is filled in as the build does.
inline std::string launcher_file(std::string_view key) {
  std::string path = std::string(LUMVANE_SOURCE_DIR) + "/launcher" + std::string(key);
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string placeholder = "@LUMVANE_APP_HOST@";
  for (size_t at = 0; (at = text.find(placeholder, at)) != std::string::npos;) {
    text.replace(at, placeholder.size(), build_config::kAppHost);
    at += build_config::kAppHost.size();
  }
  return text;
}

}  // namespace test
