// The application context: everything about Lumvane that is fixed when the
// executable is built. Mirrors config/ (app.json, capabilities/,
// permissions/); tests/unit/context_test.cpp holds the two side by side.
#pragma once

#include <memory>

#include "platform/webview/acl.h"
#include "platform/webview/config.h"

namespace lumvane {

// The table of the launcher folder, from the data compiled in at build time.
std::unique_ptr<webview::AssetProvider> embedded_assets();

// One straight pass over compiled-in values; no file, setting or environment
// is read. A compiled-in text that does not parse is a build defect: the
// builder gives it back as its failure, and start-up ends the process.
base::Result<webview::Context> build_context(std::unique_ptr<webview::AssetProvider> assets);

// The parts, for the builder and for tests. Those that parse a compiled-in
// text fail with what did not parse.
webview::Config app_config();
base::Result<webview::PackageInfo> package_info();
webview::Icon default_window_icon();
webview::acl::Registry permission_manifests();
base::Result<webview::acl::ResolvedTable> resolved_commands();

}  // namespace lumvane
