// Entry to the GTK + WebKitGTK backend. No toolkit header here on purpose.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/webview/app.h"
#include "platform/webview/builder.h"
#include "platform/webview/config.h"

namespace webview::gtk {

// Sends the start-up marks (platform/base/marks.h) to the debug messages of
// the log domain "lumvane", when G_MESSAGES_DEBUG shows that domain; does
// nothing otherwise. Call it first, before anything worth measuring.
void route_marks();

// Builds the application: event loop, standard menu, plugins' set-up steps.
// The error text describes what failed (for example no display).
base::Result<std::unique_ptr<Application>> build_application(Builder builder, Context context);

// Runs a script in the page of a web view of this backend and hands its
// value back as JSON text (for tests and measurements on the real engine).
// Main thread only; `done` runs later on the main thread.
void evaluate(WebView& webview, std::string script,
              std::function<void(base::Result<std::string>)> done);

// The bridge as tests see it: the run's invoke key, the number of calls
// dropped for a wrong key, the calls waiting for their answer, what they
// count against the budget of calls in flight, and the most it reached.
struct BridgeStats {
  std::string invoke_key;
  uint64_t dropped_calls = 0;
  size_t pending_calls = 0;
  size_t bytes_in_flight = 0;
  size_t peak_bytes_in_flight = 0;
};
// Main thread only.
BridgeStats bridge_stats(App& app);

// Downloads whose transfer or save dialog has not ended. Main thread only.
size_t downloads_under_way(App& app);

}  // namespace webview::gtk
