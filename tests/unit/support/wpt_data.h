// The Web Platform Tests' JSON data files, read as the URL tests need them.
#pragma once

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace test {

// The data holds lone surrogate escapes, which a URL or a URL pattern (strings
// of scalar values) receives as U+FFFD; the JSON reader refuses them
// outright, so they are replaced before reading.
inline std::string replace_lone_surrogates(const std::string& text) {
  auto hex4 = [&](size_t at, unsigned& v) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return false;
    v = 0;
    for (size_t i = at + 2; i < at + 6; ++i) {
      const char c = text[i];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<unsigned>(c - 'A' + 10);
      else
        return false;
    }
    return true;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      out += "\\\\";
      i += 2;
      continue;
    }
    unsigned v, w;
    if (hex4(i, v) && v >= 0xD800 && v <= 0xDFFF) {
      if (v <= 0xDBFF && hex4(i + 6, w) && w >= 0xDC00 && w <= 0xDFFF) {
        out.append(text, i, 12);
        i += 12;
      } else {
        out += "\\uFFFD";
        i += 6;
      }
      continue;
    }
    out.push_back(text[i++]);
  }
  return out;
}

// `name` under the shared test data's wpt folder.
inline nlohmann::json load_wpt(const std::string& name) {
  std::ifstream f(std::string(LUMVANE_TESTDATA_DIR) + "/wpt/" + name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return nlohmann::json::parse(replace_lone_surrogates(ss.str()));
}

}  // namespace test
