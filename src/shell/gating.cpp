// Close and exit gating: a close of the main window or an exit request first
// asks the workspace page through the leave handshake; a close or exit that
// the page approved passes once.
#include <atomic>

#include "src/app_url/url_tests.h"
#include "src/lifecycle/leave.h"
#include "src/shell/shell.h"

namespace lumvane {

void handle_window_event(webview::Window& window, webview::WindowEvent& event) {
  if (event.kind != webview::WindowEvent::Kind::CloseRequested) return;
  if (window.label() != kMainLabel) return;
  auto main = window.app().get_webview_window(kMainLabel);
  // Without the main web view there is nothing to ask, and an approval that
  // waits is kept for the close it was meant for.
  if (!main) return;
  auto& leave = window.app().state<NativeLeave>();
  if (leave.close_approved.exchange(false, std::memory_order_seq_cst)) return;
  if (request(*main, LeaveAction::Close)) event.prevent_close();
}

void handle_run_event(webview::App& app, webview::RunEvent& event) {
  if (event.kind != webview::RunEvent::Kind::ExitRequested) return;
  auto& leave = app.state<NativeLeave>();
  // Every exit request uses up a waiting approval, main window or not.
  if (leave.exit_approved.exchange(false, std::memory_order_seq_cst)) return;
  auto main = app.get_webview_window(kMainLabel);
  if (!main) return;
  if (request(*main, LeaveAction::Quit)) event.prevent_exit();
}

}  // namespace lumvane
