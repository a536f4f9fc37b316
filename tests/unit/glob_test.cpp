// Label globs, as the permission entries name windows and web views.
#include <gtest/gtest.h>

#include <string_view>

#include "platform/webview/glob.h"

namespace {

// Each case compiles the pattern, then checks one label against it. Matching covers the whole
// label and is case-sensitive, so "main" rejects "Main", "main2" and "xmain". *, ?, [a-c], [!a]
// and a backslash escape act as in shell globs, and source() returns the pattern text.
TEST(Glob, WholeLabelCaseSensitive) {
  struct Case {
    const char* pattern;
    const char* label;
    bool match;
  };
  const Case cases[] = {
      {"main", "main", true},   {"main", "Main", false},    {"main", "main2", false},
      {"main", "xmain", false}, {"main", "", false},        {"ma*", "main", true},
      {"m?in", "main", true},   {"m[a-c]in", "main", true}, {"m[!a]in", "main", false},
      {"*", "", true},          {"*", "any/label", true},   {"\\*", "*", true},
      {"\\*", "x", false},
  };
  for (const Case& c : cases) {
    auto g = webview::Glob::compile(c.pattern);
    ASSERT_TRUE(g.ok()) << c.pattern;
    EXPECT_EQ(g->matches(c.label), c.match) << c.pattern << " vs " << c.label;
    EXPECT_EQ(g->source(), c.pattern);
  }
  // The explicit length of 5 keeps the NUL byte inside the view, and such a pattern fails to
  // compile.
  EXPECT_FALSE(webview::Glob::compile(std::string_view("ma\0in", 5)).ok());
  EXPECT_FALSE(webview::Glob::compile("main\\").ok());
  auto g = webview::Glob::compile("main");
  // The view is 6 bytes long, so its first four bytes "main" are not enough for a whole-label
  // match.
  EXPECT_FALSE(g->matches(std::string_view("main\0x", 6)));
}

}  // namespace
