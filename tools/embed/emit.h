// What every mode of the embed tool needs to write a C++ source.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace embed {

// The build stops here: the message goes to standard error, status 1.
[[noreturn]] void die(const std::string& message);

std::string read_file(const std::string& path);

// Leaving an unchanged file alone spares the compile of everything after it.
void write_if_changed(const std::string& path, const std::string& text);

// A C++ string literal holding exactly these bytes.
std::string cpp_string(std::string_view bytes);

// "constexpr uint8_t NAME[] = {…};" holding these bytes.
std::string byte_array(std::string_view name, std::string_view bytes);

// "@NAME@" in an input stands for a build setting, given as NAME=VALUE.
struct Define {
  std::string placeholder, value;
};
Define parse_define(const std::string& argument);
std::string substitute(std::string text, const std::vector<Define>& defines);

}  // namespace embed
