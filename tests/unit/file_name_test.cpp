// File names for the save dialog: the rule, and the cleaning of a suggestion
// (a download's name from its server) into a name that passes it.
#include "platform/webview/file_name.h"

#include <gtest/gtest.h>

#include <string>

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
       false},  // an overlong "/"
  };
  for (const Case& c : cases) EXPECT_EQ(valid_file_name(c.name), c.valid) << c.name;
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
