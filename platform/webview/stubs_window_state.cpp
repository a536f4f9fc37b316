// Temporary definition so the tree links while window-state persistence is written.
#include "platform/webview/window_state.h"

namespace webview {

Plugin window_state_plugin(WindowStateOptions) { return Plugin{.name = "window-state"}; }

}  // namespace webview
