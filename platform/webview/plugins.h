// The window shell's own plugins: system opener, file-system access and native
// dialogs. Each comes with the page script that adds its facility to the
// global bridge object; their commands are judged by the permission authority
// like any other.
#pragma once

#include <span>
#include <string_view>

#include "platform/webview/builder.h"

namespace webview {

Plugin opener_plugin();
Plugin fs_plugin();
Plugin dialog_plugin();

// The shell's global page scripts, in order: the bridge API, then the page
// APIs of the dialog, file-system, opener and window-state facilities.
std::span<const std::string_view> standard_page_scripts();

}  // namespace webview
