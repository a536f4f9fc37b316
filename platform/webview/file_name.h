// File names offered in a save dialog: the rule a name must pass, and the
// cleaning that makes any suggestion, a page's or a server's, pass it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace webview {

inline constexpr size_t kMaxFileNameBytes = 240;

// 1 to 240 bytes of UTF-8; not "." or ".."; no control character (C0, DEL,
// C1), no bidirectional control (U+061C, U+200E, U+200F, U+202A to U+202E,
// U+2066 to U+2069) and none of " * / : < > ? \ |; not ending in a full stop
// or a space.
bool valid_file_name(std::string_view name);

// `suggested` made to pass valid_file_name: every character the rule forbids
// (and each byte of broken UTF-8) becomes "_", the name is cut to 240 bytes
// at the end of a character, and trailing full stops and spaces go. Empty
// when nothing is left.
std::string clean_file_name(std::string_view suggested);

// `name` (a name on disk, any bytes) fit to show in a sentence: each byte of
// broken UTF-8, each control and each bidirectional control becomes U+FFFD.
std::string displayable_file_name(std::string_view name);

}  // namespace webview
