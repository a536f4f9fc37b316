// Entry to the GTK + WebKitGTK backend. No toolkit header here on purpose.
#pragma once

#include <memory>

#include "platform/webview/webview.h"

namespace webview::gtk {

// Builds the application: event loop, standard menu, plugins' set-up steps.
// The error text describes what failed (for example no display).
base::Result<std::unique_ptr<Application>> build_application(Builder builder, Context context);

}  // namespace webview::gtk
