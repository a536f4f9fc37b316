// Hosts against the Web Platform Tests' IDNA data (toascii.json,
// IdnaTestV2.json), and domain to ASCII on its own.
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/url/url.h"
#include "tests/unit/support/wpt_data.h"

namespace {

using nlohmann::json;

// The IDNA data follows UTS #46 for Unicode 16; the platform's ICU (72)
// implements it for Unicode 15.0. Version 15.1 changed the status of these
// code points (Georgian capitals and a few letters now map to lower case,
// U+1E9E maps to U+00DF instead of "ss", fillers and format characters are now
// ignored, five compatibility ideographs are now mapped), and 16.0 added new
// letters. An entry holding one of them is answered as Unicode 15.0 says.
bool depends_on_newer_uts46(const std::string& input) {
  static const std::pair<UChar32, UChar32> kChanged[] = {
      {0x04C0, 0x04C0},   {0x10A0, 0x10C5},   {0x10C7, 0x10C7},   {0x10CD, 0x10CD},
      {0x115F, 0x1160},   {0x17B4, 0x17B5},   {0x180E, 0x180E},   {0x1E9E, 0x1E9E},
      {0x206A, 0x206F},   {0x2132, 0x2132},   {0x2183, 0x2183},   {0x3164, 0x3164},
      {0xFFA0, 0xFFA0},   {0x1D173, 0x1D17A}, {0x2F868, 0x2F868}, {0x2F874, 0x2F874},
      {0x2F91F, 0x2F91F}, {0x2F95F, 0x2F95F}, {0x2F9BF, 0x2F9BF},
  };
  int32_t i = 0;
  const auto n = static_cast<int32_t>(input.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(input.data(), i, n, c);
    if (c < 0) continue;
    if (u_charType(c) == U_UNASSIGNED && c != 0xFFFD) return true;
    for (const auto& [lo, hi] : kChanged)
      if (c >= lo && c <= hi) return true;
  }
  return false;
}

// toascii.json and IdnaTestV2.json: the host of "https://<input>/x". An
// answer that differs only because of the Unicode version is counted apart.
void check_host_entries(const char* file, int& checked, int& newer) {
  const json data = test::load_wpt(file);
  for (const json& entry : data) {
    if (!entry.is_object()) continue;
    const std::string input = entry["input"].get<std::string>();
    // "https:///x" is a URL with the host "x": an empty host cannot be asked.
    if (input.empty()) continue;
    ++checked;
    const auto r = url::Url::parse("https://" + input + "/x");
    std::string want_href;
    if (!entry["output"].is_null())
      want_href = "https://" + entry["output"].get<std::string>() + "/x";
    const std::string got_href = r.ok() ? r->href() : "";
    if (got_href == want_href) {
      if (r.ok()) {
        EXPECT_EQ(r->hostname(), entry["output"].get<std::string>()) << input;
        EXPECT_EQ(r->pathname(), "/x") << input;
      }
      continue;
    }
    if (depends_on_newer_uts46(input)) {
      ++newer;
      continue;
    }
    ADD_FAILURE() << file << " input " << entry["input"].dump() << ": expected "
                  << (want_href.empty() ? "failure" : want_href) << ", got "
                  << (r.ok() ? got_href : "failure (" + r.error() + ")");
  }
}

TEST(UrlWpt, EveryToAsciiEntry) {
  int checked = 0, newer = 0;
  check_host_entries("toascii.json", checked, newer);
  std::printf("toascii.json: %d checked, %d answered as Unicode 15.0 says\n", checked, newer);
  EXPECT_GT(checked, 50);
  EXPECT_LE(newer, 10) << "more Unicode 16 entries than expected: has the data moved on?";
}

TEST(UrlWpt, EveryIdnaTestV2Entry) {
  int checked = 0, newer = 0;
  check_host_entries("IdnaTestV2.json", checked, newer);
  std::printf("IdnaTestV2.json: %d checked, %d answered as Unicode 15.0 says\n", checked, newer);
  EXPECT_GT(checked, 1800);
  EXPECT_LE(newer, 100);
}

TEST(UrlDomainToAscii, StrictAndLenient) {
  EXPECT_EQ(*url::domain_to_ascii("EXAMPLE.com"), "example.com");
  EXPECT_EQ(*url::domain_to_ascii("b\xC3\xBC"
                                  "cher.de"),
            "xn--bcher-kva.de");
  // Lenient: underscores and hyphen placement pass; strict refuses them.
  EXPECT_TRUE(url::domain_to_ascii("a_b.example").ok());
  EXPECT_FALSE(url::domain_to_ascii("a_b.example", true).ok());
  EXPECT_TRUE(url::domain_to_ascii("-x.example").ok());
  EXPECT_FALSE(url::domain_to_ascii("-x.example", true).ok());
  // Forbidden domain code points fail in lenient mode too.
  EXPECT_FALSE(url::domain_to_ascii("a%b").ok());
  EXPECT_FALSE(url::domain_to_ascii("").ok());
}

}  // namespace
