/*
 * Turns bytes and templates into generated C++ source. It reads inputs, fills "@NAME@"
 * placeholders from NAME=VALUE arguments, renders bytes as a string literal or a uint8_t array,
 * and writes the result only when it differs from what is already on disk. A read, write or
 * argument failure ends the process through die.
 */
#include "tools/embed/emit.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace embed {

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "embed: %s\n", message.c_str());
  std::exit(1);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_if_changed(const std::string& path, const std::string& text) {
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // Returning here leaves the existing file and its timestamp untouched.
      if (old == text) return;
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out || !out.write(text.data(), static_cast<std::streamsize>(text.size()))) {
    die("cannot write " + path);
  }
}

std::string cpp_string(std::string_view bytes) {
  static const char* kHex = "0123456789abcdef";
  std::string out = "\"";
  bool after_escape = false;
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    bool hexdigit = std::isxdigit(b);
    // Printable bytes pass through as they are, except the quote, the backslash and '?', which are
    // escaped so no trigraph can form, and a hex digit right after a \x escape, which would
    // otherwise extend that escape.
    if (b >= 0x20 && b < 0x7f && c != '"' && c != '\\' && c != '?' && !(after_escape && hexdigit)) {
      out += c;
      after_escape = false;
    } else if (b >= 0x20 && b < 0x7f && after_escape && hexdigit) {
      // For example, bytes 0x01 and 'a' become "\x01""a" rather than "\x01a", which would read as
      // a single escape.
      out += "\"\"";  // ends the hex escape before a hex digit
      out += c;
      after_escape = false;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
      after_escape = true;
    }
  }
  return out + "\"";
}

std::string byte_array(std::string_view name, std::string_view bytes) {
  std::ostringstream out;
  out << "constexpr uint8_t " << name << "[] = {";
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Sixteen values go on each line.
    if (i % 16 == 0) out << "\n   ";
    out << ' ' << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
  }
  out << "\n};\n";
  return out.str();
}

std::string substitute(std::string text, const std::vector<Define>& defines) {
  for (const auto& define : defines) {
    for (size_t at = 0; (at = text.find(define.placeholder, at)) != std::string::npos;
         at += define.value.size()) {
      text.replace(at, define.placeholder.size(), define.value);
    }
  }
  return text;
}

Define parse_define(const std::string& argument) {
  size_t eq = argument.find('=');
  if (eq == std::string::npos) die("expected NAME=VALUE, got " + argument);
  // For example, "VERSION=1.2" gives placeholder "@VERSION@" and value "1.2". Only the first '='
  // splits the argument, so the value may contain more of them.
  return {std::string("@").append(argument, 0, eq).append("@"), argument.substr(eq + 1)};
}

}  // namespace embed
