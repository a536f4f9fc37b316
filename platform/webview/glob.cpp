/*
 * Keeps a checked pattern and matches labels against it with fnmatch, rejecting what fnmatch would
 * misread or cut short.
 */
#include "platform/webview/glob.h"

#include <fnmatch.h>

namespace webview {

base::Result<Glob> Glob::compile(std::string_view pattern) {
  // fnmatch takes C strings; a NUL would cut the pattern short unnoticed.
  if (pattern.find('\0') != std::string_view::npos)
    return base::err("a glob pattern cannot hold a NUL byte");
  // An odd run of trailing backslashes (three, say) leaves the last escaping nothing; an even run
  // escapes itself.
  if (!pattern.empty() && pattern.back() == '\\') {
    size_t run = 0;
    for (size_t i = pattern.size(); i > 0 && pattern[i - 1] == '\\'; --i) ++run;
    if (run % 2 == 1) return base::err("a glob pattern cannot end in a lone backslash");
  }
  Glob g;
  g.source_ = std::string(pattern);
  return g;
}

bool Glob::matches(std::string_view label) const {
  if (label.find('\0') != std::string_view::npos) return false;
  const std::string l(label);
  // With flags 0, wildcards also match '/' and a leading '.'.
  return fnmatch(source_.c_str(), l.c_str(), 0) == 0;
}

}  // namespace webview
