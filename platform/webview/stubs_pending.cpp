// Temporary definitions so the tree links while the shell's plugins are written.
#include "platform/webview/plugins.h"

namespace webview {

Plugin opener_plugin() { return Plugin{.name = "opener"}; }
Plugin fs_plugin() { return Plugin{.name = "fs"}; }
Plugin dialog_plugin() { return Plugin{.name = "dialog"}; }
std::span<const std::string_view> standard_page_scripts() { return {}; }

}  // namespace webview
