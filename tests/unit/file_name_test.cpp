// File names for the save dialog: the rule, and the cleaning of a suggestion
// (a download's name from its server) into a name that passes it.
#include "platform/webview/file_name.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/utf8.h"

namespace webview {
namespace {

TEST(FileName, TheRule) {
  struct Case {
    std::string name;
    bool valid;
  };
  std::string eighty;
  for (int i = 0; i < 80; ++i) eighty += "\xe2\x80\xa6";  // "…"
  const Case cases[] = {
      {"report.pdf", true},
      {std::string(240, 'a'), true},
      {std::string(241, 'a'), false},
      {eighty, true},
      {".hidden", true},
      {" leading space", true},
      {"a\xc2\xa0"
       "b",
       true},
      {"a\xc2\x85"
       "b",
       false},  // U+0085
      {"", false},
      {".", false},
      {"..", false},
      {"name.", false},
      {"name ", false},
      {"a|b", false},
      {"a\tb", false},
      {"a/b", false},
      {"a\xff"
       "b",
       false},
      {"a\xc0\xaf"
       "b",
       false},                                 // an overlong "/"
      {"\xd7\x93\xd7\x95\xd7\x97.txt", true},  // Hebrew letters carry their own direction
      {"a\xe2\x80\x8b"
       "b",
       true},  // U+200B reorders nothing
      {"a\xef\xbb\xbf"
       "b",
       true},  // U+FEFF neither
  };
  for (const Case& c : cases) EXPECT_EQ(valid_file_name(c.name), c.valid) << c.name;
}

// Unicode's bidirectional controls, every one: "report\u202Etxt.exe" shows
// as "reportexe.txt".
TEST(FileName, BidirectionalControlsAreForbidden) {
  const char32_t controls[] = {0x061C, 0x200E, 0x200F, 0x202A, 0x202B, 0x202C,
                               0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069};
  for (char32_t c : controls) {
    std::string control;
    base::append_utf8(control, c);
    std::string name = "report" + control + "txt.exe";
    EXPECT_FALSE(valid_file_name(name)) << std::hex << uint32_t(c);
    EXPECT_EQ(clean_file_name(name), "report_txt.exe") << std::hex << uint32_t(c);
  }
  // Their neighbours stay allowed.
  for (char32_t c : {char32_t{0x2029}, char32_t{0x2065}, char32_t{0x206A}, char32_t{0x200D}}) {
    std::string name = "a";
    base::append_utf8(name, c);
    name += "b";
    EXPECT_TRUE(valid_file_name(name)) << std::hex << uint32_t(c);
  }
}

TEST(FileName, DisplayableNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"report.bin", "report.bin"},
      {"a:b|c.txt", "a:b|c.txt"},  // a name on disk is shown as it is
      {"report\xe2\x80\xaetxt.exe", "report\xef\xbf\xbdtxt.exe"},
      {"bad\xff"
       "byte\n",
       "bad\xef\xbf\xbd"
       "byte\xef\xbf\xbd"},
  };
  for (const auto& [name, shown] : cases) EXPECT_EQ(displayable_file_name(name), shown) << name;
}

TEST(FileName, CleaningMakesAnySuggestionPass) {
  struct Case {
    std::string suggested;
    std::string cleaned;
  };
  std::string long_name;
  for (int i = 0; i < 100; ++i) long_name += "\xe2\x80\xa6";  // 300 bytes
  const Case cases[] = {
      {"report.bin", "report.bin"},
      {"../../etc/passwd", ".._.._etc_passwd"},
      {"..", ""},
      {".", ""},
      {"", ""},
      {"a:b*c?d\"e<f>g|h\\i", "a_b_c_d_e_f_g_h_i"},
      {"tab\there\nnew\x7f"
       "del\xc2\x85"
       "nel",
       "tab_here_new_del_nel"},
      {"bad\xff\xfe"
       "bytes",
       "bad__bytes"},
      {"trailing. . .", "trailing"},
      {"caf\xc3\xa9 \xe2\x80\xa6.txt", "caf\xc3\xa9 \xe2\x80\xa6.txt"},
      {std::string(300, 'a'), std::string(240, 'a')},
      // Cut at the end of a character, never inside one.
      {long_name, long_name.substr(0, 240)},
      {"x" + long_name, "x" + long_name.substr(0, 237)},
      {std::string(239, 'a') + ". tail", std::string(239, 'a')},
  };
  for (const Case& c : cases) {
    std::string cleaned = clean_file_name(c.suggested);
    EXPECT_EQ(cleaned, c.cleaned) << c.suggested;
    EXPECT_TRUE(cleaned.empty() || valid_file_name(cleaned)) << c.suggested;
  }
}

}  // namespace
}  // namespace webview
