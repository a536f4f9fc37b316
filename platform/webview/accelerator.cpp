/*
 * Checks the text of a keyboard accelerator such as "CmdOrCtrl+Shift+S" by splitting it on '+'.
 * Any number of modifier tokens may come first, followed by exactly one key, which must be the
 * last token. validate_accelerator walks the tokens in order, and is_modifier and is_key decide
 * what each token is.
 */
#include <cctype>

#include "platform/webview/menu.h"

namespace webview {

namespace {

bool is_modifier(std::string_view token) {
  return token == "CmdOrCtrl" || token == "CommandOrControl" || token == "Ctrl" ||
         token == "Control" || token == "Shift" || token == "Alt" || token == "Option" ||
         token == "Super" || token == "Cmd" || token == "Command";
}

bool is_key(std::string_view token) {
  // A one-character token is a key when it is printable, so "a", "7" and "+" all count.
  if (token.size() == 1) return std::isprint(static_cast<unsigned char>(token[0])) != 0;
  static constexpr std::string_view kNamed[] = {
      "Plus", "Space", "Tab",   "Backspace", "Delete", "Insert", "Return",   "Enter",  "Up",
      "Down", "Left",  "Right", "Home",      "End",    "PageUp", "PageDown", "Escape", "Esc"};
  for (auto name : kNamed)
    if (token == name) return true;
  // Accepts "F1" to "F24": one or two digits after 'F'. "F0", "F25" and "Fx" fail, and a lone "F"
  // was already taken by the one-character case.
  if (token.size() >= 2 && token.size() <= 3 && token[0] == 'F') {
    int n = 0;
    for (char c : token.substr(1)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
      n = n * 10 + (c - '0');
    }
    return n >= 1 && n <= 24;
  }
  return false;
}

}  // namespace

Result<void> validate_accelerator(std::string_view accelerator) {
  auto invalid = [&] { return base::err("invalid accelerator: " + std::string(accelerator)); };
  if (accelerator.empty()) return invalid();
  size_t start = 0;
  bool key_seen = false;
  // The "<=" lets an empty token after a final separator be examined: "Ctrl+" ends on "", which is
  // neither a modifier nor a key, so the text is refused.
  while (start <= accelerator.size()) {
    size_t plus = accelerator.find('+', start);
    // A trailing "+" is the plus key itself ("Ctrl++").
    if (plus == start && plus + 1 == accelerator.size()) plus = std::string_view::npos;
    auto token = accelerator.substr(
        start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    // Nothing may follow the key, not even a modifier, so "S+Ctrl" is refused.
    if (key_seen) return invalid();
    if (!is_modifier(token)) {
      if (!is_key(token)) return invalid();
      key_seen = true;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Modifiers alone, as in "Ctrl+Shift", are refused.
  if (!key_seen) return invalid();
  return {};
}

}  // namespace webview
