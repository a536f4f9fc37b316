#include "src/lifecycle/leave.h"

#include <unistd.h>

#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/url/url.h"
#include "src/app_url/url_tests.h"
#include "src/lifecycle/leave_state.h"

namespace lumvane {
namespace {

constexpr std::string_view kCannotClose = "The workspace cannot close right now.";
constexpr std::string_view kExpired = "The close request has expired.";
constexpr std::string_view kChanged = "The workspace changed. Request the action again.";
constexpr std::string_view kUnavailable = "The workspace is unavailable.";
constexpr std::string_view kNotWorkspace =
    "Only the current Lumvane workspace can finish this action.";
constexpr std::string_view kStayedOpenTitle = "Workspace stayed open";
constexpr std::string_view kStayedOpenText =
    "Lumvane stayed open because the editor could not confirm that your work is saved. "
    "Try again after saving.";

// The nonce goes between these two halves, as a JSON string. The comments are
// block comments so that the script stays one expression on any line breaks.
constexpr std::string_view kScriptHead = R"js((() => {
  const complete = () =>
    window.__DESKTOP__.core
      .invoke("native_leave_complete", { nonce: )js";
constexpr std::string_view kScriptTail = R"js( })
      .catch((error) => {
        window.alert("The workspace stayed open. " + String(error));
      });
  const leave = new CustomEvent("lumvane:native-leave", {
    cancelable: true,
    bubbles: false,
    detail: { complete },
  });
  if (!window.dispatchEvent(leave)) return;
  /* Workspace versions without a listener for the native event still get the
     chance to keep unsaved work through their own beforeunload handlers. */
  const unload = new Event("beforeunload", { cancelable: true });
  if (!window.dispatchEvent(unload)) {
    window.alert("Save your changes or discard them in the editor before closing or reloading Lumvane.");
    return;
  }
  if (window.confirm("Continue closing or reloading Lumvane? Make sure your work has finished saving.")) {
    complete();
  }
})())js";

std::string make_nonce(uint64_t number) {
  return std::to_string(static_cast<uint32_t>(::getpid())) + "-" + std::to_string(number);
}

// Runs `body` on `pending` under the lock. An exception that escapes the body
// leaves `pending` in an unknown state, so the lock is marked broken for the
// rest of the run and this and every later operation fail.
template <class T, class Body>
base::Result<T> locked(NativeLeave::Guarded& guarded, Body&& body) {
  std::lock_guard lock(guarded.mutex);
  if (guarded.broken) return base::err(std::string(kCannotClose));
  try {
    if (guarded.fault_for_test) guarded.fault_for_test();
    return body(guarded.pending);
  } catch (...) {
    guarded.broken = true;
    return base::err(std::string(kCannotClose));
  }
}

}  // namespace

NativeLeave::NativeLeave() : guarded_(std::make_unique<Guarded>()) {}
NativeLeave::~NativeLeave() = default;

base::Result<std::string> NativeLeave::begin(std::string page_url, LeaveAction action) {
  // The number is taken before anything can fail, so no two requests of a run
  // ever share a nonce.
  const uint64_t number = sequence.fetch_add(1, std::memory_order_seq_cst);
  std::string nonce = make_nonce(number);
  Pending fresh{nonce, std::move(page_url), action};
  auto stored = locked<bool>(*guarded_, [&](std::optional<Pending>& pending) {
    pending = std::move(fresh);
    return true;
  });
  if (!stored) return std::move(stored).take_error();
  return nonce;
}

base::Result<LeaveAction> NativeLeave::consume(const std::string& nonce,
                                               const std::string& page_url) {
  return locked<LeaveAction>(*guarded_,
                             [&](std::optional<Pending>& pending) -> base::Result<LeaveAction> {
                               if (!pending) return base::err(std::string(kExpired));
                               if (pending->nonce != nonce || pending->page_url != page_url)
                                 return base::err(std::string(kChanged));
                               const LeaveAction action = pending->action;
                               pending.reset();
                               return action;
                             });
}

std::string leave_request_script(const std::string& nonce) {
  std::string quoted;
  try {
    quoted = nlohmann::json(nonce).dump();
  } catch (const nlohmann::json::exception&) {
    base::fatal("nonce serializes");
  }
  std::string script;
  script.reserve(kScriptHead.size() + quoted.size() + kScriptTail.size());
  script.append(kScriptHead).append(quoted).append(kScriptTail);
  return script;
}

bool request(webview::Window& window, LeaveAction action) {
  auto webview = window.webview();
  if (!webview || webview->label() != kMainLabel) return false;

  // An address that cannot be read may still be the workspace with unsaved
  // work: hold the action rather than lose it.
  auto page = webview->url();
  if (!page) return true;
  if (!workspace_page(*page)) return false;

  auto& leave = window.app().state<NativeLeave>();
  auto nonce = leave.begin(page->href(), action);
  if (!nonce) return true;

  if (!webview->eval(leave_request_script(*nonce))) {
    window.app().message_box(std::string(kStayedOpenTitle), std::string(kStayedOpenText));
  }
  return true;
}

base::Result<void> native_leave_complete(webview::WebView& webview, const std::string& nonce,
                                         const std::function<void()>& before_reload) {
  auto page = workspace_caller(webview, kUnavailable, kNotWorkspace);
  if (!page) return std::move(page).take_error();

  auto& leave = webview.app().state<NativeLeave>();
  auto action = leave.consume(nonce, page->href());
  if (!action) return std::move(action).take_error();

  switch (*action) {
    case LeaveAction::Close: {
      // Both approvals before the close: the close request, and the exit
      // request that follows the last window, are handled on the main thread
      // while this task may still be running.
      leave.close_approved.exchange(true, std::memory_order_seq_cst);
      leave.exit_approved.exchange(true, std::memory_order_seq_cst);
      auto window = webview.window();
      auto closed = window ? window->close()
                           : base::Result<void>(base::err("The window could not be closed."));
      if (!closed) {
        leave.close_approved.exchange(false, std::memory_order_seq_cst);
        leave.exit_approved.exchange(false, std::memory_order_seq_cst);
        return closed;
      }
      return base::ok();
    }
    case LeaveAction::Quit:
      leave.exit_approved.exchange(true, std::memory_order_seq_cst);
      webview.app().request_exit(0);
      return base::ok();
    case LeaveAction::Reload:
      break;
  }
  if (before_reload) before_reload();
  return webview.eval(kReloadScript);
}

}  // namespace lumvane
