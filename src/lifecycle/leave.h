// The leave handshake: before the main window closes, the workspace reloads or
// the application quits, the workspace page is asked whether its work is saved.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/result.h"
#include "platform/webview/app.h"

namespace lumvane {

enum class LeaveAction : uint8_t { Close = 0, Reload = 1, Quit = 2 };

struct Pending {
  std::string nonce;
  std::string page_url;
  LeaveAction action;
};

class NativeLeave {
 public:
  NativeLeave();
  ~NativeLeave();

  base::Result<std::string> begin(std::string page_url, LeaveAction action);
  base::Result<LeaveAction> consume(const std::string& nonce, const std::string& page_url);

  std::atomic<uint64_t> sequence{0};
  std::atomic<bool> close_approved{false};
  std::atomic<bool> exit_approved{false};

  struct Guarded;  // `pending` behind its lock, with the broken mark
  Guarded& guarded() { return *guarded_; }

 private:
  std::unique_ptr<Guarded> guarded_;
};

// Starts the handshake for `window`; true: the action is held.
bool request(webview::Window& window, LeaveAction action);

// The leave request script for one nonce: a single expression that asks the
// page and answers through native_leave_complete.
std::string leave_request_script(const std::string& nonce);

// The page's answer; runs as a task. A confirmed Reload calls
// `before_reload` first, so the caller can answer the page before the reload
// starts: a reload that starts first cancels the answer on its way.
base::Result<void> native_leave_complete(webview::WebView& webview, const std::string& nonce,
                                         const std::function<void()>& before_reload = {});

// The menu's reload script; also carries out a confirmed Reload.
inline constexpr const char* kReloadScript = "window.location.reload()";

}  // namespace lumvane
