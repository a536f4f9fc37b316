// The application context, built on a thread of its own at start-up.
#pragma once

#include <memory>

#include "platform/base/result.h"
#include "platform/webview/config.h"

namespace lumvane {

// Runs `build` with the asset table on the context-creation thread (8 MiB of
// stack) and waits for it. A thread that cannot start, or a builder that
// fails or leaves no context, ends the process with status 101.
using ContextBuilder = base::Result<webview::Context> (*)(std::unique_ptr<webview::AssetProvider>);
webview::Context build_context_on_thread(std::unique_ptr<webview::AssetProvider> assets,
                                         ContextBuilder build);

}  // namespace lumvane
