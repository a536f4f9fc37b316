// The application context: everything about Lumvane that is fixed when the
// executable is built. The configuration record and the permission data are
// generated from config/ at build time (tools/embed, mode "config"); the
// version is the CMake project's.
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
// text fail with what did not parse. app_config() is generated.
webview::Config app_config();
// The version is the project's; the name is the configuration's product name.
base::Result<webview::PackageInfo> package_info(const webview::Config& config);
webview::Icon default_window_icon();
webview::acl::Registry permission_manifests();
base::Result<webview::acl::ResolvedTable> resolved_commands();

}  // namespace lumvane
