#include "platform/webview/file_name.h"

#include <cstdint>

namespace webview {

namespace {

// Decodes one UTF-8 scalar value at `i`, advancing it; -1 for a malformed
// sequence (overlong forms, surrogates and values past U+10FFFF included),
// and `i` is then left where it was.
int32_t next_scalar(std::string_view text, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  uint8_t lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  size_t length;
  int32_t value, min;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  if (text.size() - i < length) return -1;
  for (size_t k = 1; k < length; ++k) {
    uint8_t b = byte(i + k);
    if ((b & 0xC0) != 0x80) return -1;
    value = (value << 6) | (b & 0x3F);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return -1;
  i += length;
  return value;
}

// Unicode's bidirectional controls: invisible, and they reorder what
// follows them on screen, so "report\u202Etxt.exe" shows as "reportexe.txt".
// The marks (U+061C, U+200E, U+200F) move only punctuation and digits, but
// a name has no use for any of them.
bool bidi_control(int32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

// What shows as nothing, or moves what follows it, on screen.
bool invisible_control(int32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || bidi_control(c);
}

bool forbidden_in_name(int32_t c) {
  if (invisible_control(c)) return true;
  switch (c) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool valid_file_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxFileNameBytes) return false;
  if (name == "." || name == "..") return false;
  int32_t last = 0;
  for (size_t i = 0; i < name.size();) {
    int32_t c = next_scalar(name, i);
    if (c < 0 || forbidden_in_name(c)) return false;
    last = c;
  }
  return last != '.' && last != ' ';
}

std::string clean_file_name(std::string_view suggested) {
  std::string out;
  for (size_t i = 0; i < suggested.size();) {
    size_t start = i;
    int32_t c = next_scalar(suggested, i);
    std::string_view piece = suggested.substr(start, i - start);
    if (c < 0) {
      ++i;  // one broken byte at a time
      piece = "_";
    } else if (forbidden_in_name(c)) {
      piece = "_";
    }
    if (out.size() + piece.size() > kMaxFileNameBytes) break;
    out.append(piece);
  }
  // "." and ".." go with the trailing full stops.
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  return out;
}

std::string displayable_file_name(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    size_t start = i;
    int32_t c = next_scalar(name, i);
    if (c < 0) ++i;
    if (c < 0 || invisible_control(c)) {
      out += "\xEF\xBF\xBD";  // U+FFFD
    } else {
      out.append(name.substr(start, i - start));
    }
  }
  return out;
}

}  // namespace webview
