// Semantic Versioning 2.0.0: MAJOR.MINOR.PATCH[-PRE][+BUILD].
#include <charconv>

#include "platform/webview/config.h"

namespace webview {
namespace {

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Parses one core number. It must be non-empty and all digits, with no leading zero except "0"
// itself; from_chars reports out of range above 2^64-1, which gives "too large".
Result<uint64_t> parse_core_number(std::string_view part, std::string_view what) {
  if (part.empty()) return base::err(std::string("empty ") + std::string(what) + " version");
  if (!all_digits(part)) {
    return base::err(std::string("invalid character in ") + std::string(what) + " version");
  }
  // "0" passes but "01" does not.
  if (part.size() > 1 && part[0] == '0') {
    return base::err(std::string("leading zero in ") + std::string(what) + " version");
  }
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size()) {
    return base::err(std::string(what) + " version is too large");
  }
  return value;
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]. Numeric identifiers
// of the pre-release part must not have leading zeros; build metadata may.
Result<void> check_identifiers(std::string_view text, bool pre_release) {
  const char* what = pre_release ? "pre-release" : "build metadata";
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    std::string_view ident =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (ident.empty()) return base::err(std::string("empty ") + what + " identifier");
    for (char c : ident) {
      if (!is_identifier_char(c)) {
        return base::err(std::string("invalid character in ") + what + " identifier");
      }
    }
    // "0" and "alpha0" pass. "01" is refused in a pre-release but allowed in build metadata.
    if (pre_release && ident.size() > 1 && ident[0] == '0' && all_digits(ident)) {
      return base::err("leading zero in numeric pre-release identifier");
    }
    // The last identifier has no dot after it. A trailing dot, as in "1.2.3-rc.", leaves an empty
    // identifier that fails above.
    if (dot == std::string_view::npos) return base::ok();
    start = dot + 1;
  }
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  if (text.empty()) return base::err("empty version");

  std::string_view build;
  // Build metadata is cut off first, at the first '+', so a '-' inside it, as in "1.0.0+build-5",
  // is not taken for a pre-release.
  if (size_t plus = text.find('+'); plus != std::string_view::npos) {
    build = text.substr(plus + 1);
    text = text.substr(0, plus);
    if (auto checked = check_identifiers(build, false); !checked)
      return std::move(checked).take_error();
  }
  std::string_view pre;
  // The first remaining '-' starts the pre-release, so "1.0.0-rc-1" has pre "rc-1"; identifiers
  // may hold hyphens.
  if (size_t dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    if (auto checked = check_identifiers(pre, true); !checked)
      return std::move(checked).take_error();
  }

  std::string_view parts[3];
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    size_t dot = text.find('.', start);
    if (i < 2 && dot == std::string_view::npos) return base::err("version needs three numbers");
    if (i == 2 && dot != std::string_view::npos)
      return base::err("version has more than three numbers");
    parts[i] =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    start = dot + 1;
  }

  SemVer version;
  // Names used in the error messages, in the same order as fields.
  static constexpr std::string_view kNames[3] = {"major", "minor", "patch"};
  uint64_t* fields[3] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    auto number = parse_core_number(parts[i], kNames[i]);
    if (!number) return std::move(number).take_error();
    *fields[i] = *number;
  }
  version.pre = std::string(pre);
  version.build = std::string(build);
  return version;
}

}  // namespace webview
