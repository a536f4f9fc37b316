// Permission tables for tests of what lies behind the bridge's permission
// check: this build's table lets pages call two commands only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/url/pattern.h"
#include "platform/webview/acl.h"
#include "platform/webview/glob.h"

namespace test {

// Lets every page, local or remote, in every window call `commands`.
inline std::shared_ptr<webview::acl::Authority> allowing(const std::vector<std::string>& commands) {
  namespace acl = webview::acl;
  acl::ResolvedTable table;
  table.app_acl = true;
  for (const std::string& command : commands) {
    for (bool local : {true, false}) {
      acl::ResolvedEntry entry;
      auto any_window = webview::Glob::compile("*");
      EXPECT_TRUE(any_window.ok());
      entry.windows.push_back(std::move(*any_window));
      if (!local) {
        auto any_page = url::Pattern::compile(url::PatternInit{});  // every component "*"
        EXPECT_TRUE(any_page.ok());
        entry.context.remote = acl::ExecutionContext::Remote{std::move(*any_page), "*"};
      }
      table.allowed_commands[command].push_back(std::move(entry));
    }
  }
  return std::make_shared<acl::Authority>(acl::Registry{}, std::move(table));
}

}  // namespace test
