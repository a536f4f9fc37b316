/*
 * Keeps the shell's global page scripts in one static array and returns a view of it in a fixed
 * order.
 */
#include "platform/webview/plugins.h"
#include "webview_scripts.h"

namespace webview {

std::span<const std::string_view> standard_page_scripts() {
  static constexpr std::string_view kScripts[] = {
      scripts::kScript_bridge, scripts::kScript_dialog,       scripts::kScript_fs,
      scripts::kScript_opener, scripts::kScript_window_state,
  };
  return kScripts;
}

}  // namespace webview
