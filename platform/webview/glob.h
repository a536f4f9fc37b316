// Label globs: the window and web-view labels a permission entry names.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace webview {

// Shell-style wildcards ('*', '?', bracket classes) against a whole label,
// case-sensitive.
class Glob {
 public:
  static base::Result<Glob> compile(std::string_view pattern);
  bool matches(std::string_view label) const;
  const std::string& source() const { return source_; }

 private:
  std::string source_;
};

}  // namespace webview
