/*
 * Checks SemVer::parse against tables of accepted and refused version strings. Each accepted text
 * must yield its three numbers plus its pre-release and build parts, and each refused text,
 * including ones that hold embedded NUL bytes, must fail.
 */
#include <gtest/gtest.h>

#include "platform/webview/config.h"

namespace {

using webview::SemVer;

// One accepted text with the fields parse must produce; an empty pre or build string means the
// text has no such part.
struct Valid {
  const char* text;
  uint64_t major, minor, patch;
  const char* pre;
  const char* build;
};

TEST(SemVer, ParsesValidTexts) {
  const Valid cases[] = {
      {"0.1.0", 0, 1, 0, "", ""},
      {"0.0.0", 0, 0, 0, "", ""},
      {"10.20.30", 10, 20, 30, "", ""},
      {"1.0.0-alpha", 1, 0, 0, "alpha", ""},
      {"1.0.0-alpha.1", 1, 0, 0, "alpha.1", ""},
      {"1.0.0-0.3.7", 1, 0, 0, "0.3.7", ""},
      {"1.0.0-x.7.z.92", 1, 0, 0, "x.7.z.92", ""},
      {"1.0.0-x-y-z.--", 1, 0, 0, "x-y-z.--", ""},
      {"1.0.0-0A.is.legal", 1, 0, 0, "0A.is.legal", ""},
      {"1.0.0+20130313144700", 1, 0, 0, "", "20130313144700"},
      {"1.0.0-beta+exp.sha.5114f85", 1, 0, 0, "beta", "exp.sha.5114f85"},
      {"1.0.0+21AF26D3----117B344092BD", 1, 0, 0, "", "21AF26D3----117B344092BD"},
      {"1.0.0+001", 1, 0, 0, "", "001"},  // build metadata may have leading zeros
      {"1.2.3-rc.1+build-1.2", 1, 2, 3, "rc.1", "build-1.2"},
      {"18446744073709551615.0.0", 18446744073709551615ULL, 0, 0, "", ""},
  };
  // SCOPED_TRACE tags any failure with the text being parsed, so one bad row among many can be
  // found; ASSERT_TRUE ends the whole test at the first failed parse, before the fields of an
  // error result are read.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = SemVer::parse(c.text);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed->major, c.major);
    EXPECT_EQ(parsed->minor, c.minor);
    EXPECT_EQ(parsed->patch, c.patch);
    EXPECT_EQ(parsed->pre, c.pre);
    EXPECT_EQ(parsed->build, c.build);
  }
}

TEST(SemVer, RefusesInvalidTexts) {
  const char* cases[] = {
      "",
      "1",
      "1.2",
      "1.2.3.4",
      "01.2.3",
      "1.02.3",
      "1.2.03",
      "1.2.3-",
      "1.2.3+",
      "1.2.3-+build",
      "1.2.3-01",  // numeric pre-release identifier with a leading zero
      "1.2.3-alpha..1",
      "1.2.3-alpha.",
      "1.2.3+build..1",
      "1.2.3+a+b",
      "1.2.3-alpha_beta",
      "1.2.3-é",
      "v1.2.3",
      " 1.2.3",
      "1.2.3 ",
      "-1.2.3",
      "1.-2.3",
      "+1.2.3",
      "1..3",
      "a.b.c",
      "18446744073709551616.0.0",  // one past the largest 64-bit number
      "1.2.3\n",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(SemVer::parse(text).ok());
  }
}

// The explicit lengths keep the NUL inside the view; built from a plain char pointer the text
// would stop at the NUL, and the shortened "1.2.3" would parse.
TEST(SemVer, EmbeddedNulIsRefused) {
  EXPECT_FALSE(SemVer::parse(std::string_view("1.2.3\0", 6)).ok());
  EXPECT_FALSE(SemVer::parse(std::string_view("1.2.3-a\0b", 9)).ok());
}

}  // namespace
