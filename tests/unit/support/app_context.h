// The application's own configuration as the shell receives it, without the
// launcher's assets: what the set-up and command tests start an app with.
#pragma once

#include "platform/webview/config.h"
#include "src/context/context.h"

namespace test {

inline webview::Context app_context() {
  webview::Context context;
  context.config = lumvane::app_config();
  return context;
}

}  // namespace test
