// Temporary definitions so the tree links while the real ones are written.
#include "platform/webview/plugins.h"
#include "platform/webview/window_state.h"

namespace webview {

Plugin opener_plugin() { return Plugin{.name = "opener"}; }
Plugin fs_plugin() { return Plugin{.name = "fs"}; }
Plugin dialog_plugin() { return Plugin{.name = "dialog"}; }
std::span<const std::string_view> standard_page_scripts() { return {}; }
Plugin window_state_plugin(WindowStateOptions) { return Plugin{.name = "window-state"}; }

}  // namespace webview
