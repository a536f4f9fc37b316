/*
 * Gathers the compiled-in pieces of the application context into one record: the generated
 * configuration, the embedded assets, package facts taken from the build version, the window icon
 * and the permission authority. build_context fills the record field by field and returns at the
 * first piece that fails, so a partly filled context never reaches the caller.
 */
#include "src/context/context.h"

#include "build_config.h"
#include "platform/webview/plugins.h"
#include "platform/webview/serve.h"
#include "src/context/embedded.h"

namespace lumvane {

std::unique_ptr<webview::AssetProvider> embedded_assets() {
  return std::make_unique<webview::EmbeddedAssets>(embedded::asset_table());
}

base::Result<webview::PackageInfo> package_info(const webview::Config& config) {
  // The version is the build setting's text, not the configuration's version field; a text that
  // SemVer::parse rejects becomes an error that quotes it.
  auto version = webview::SemVer::parse(build_config::kVersion);
  if (!version)
    return base::err("version \"" + std::string(build_config::kVersion) +
                     "\" does not parse: " + version.error());
  webview::PackageInfo package;
  package.name = config.product_name;
  package.version = std::move(version).value();
  package.authors = "Lumvane";
  package.description = "Lumvane native clients";
  package.package_name = "lumvane-native";
  return package;
}

webview::Icon default_window_icon() {
  return webview::Icon{embedded::window_icon_rgba(), embedded::kWindowIconSide,
                       embedded::kWindowIconSide};
}

base::Result<webview::Context> build_context(std::unique_ptr<webview::AssetProvider> assets) {
  webview::Context context;
  context.config = app_config();
  context.assets = std::move(assets);
  auto package = package_info(context.config);
  if (!package) return std::move(package).take_error();
  context.package = std::move(package).value();
  context.app_icon = std::nullopt;
  context.default_window_icon = default_window_icon();
  // The command table is resolved before the authority is made, so a pattern that fails to compile
  // ends the context build instead of yielding an authority.
  auto commands = resolved_commands();
  if (!commands) return std::move(commands).take_error();
  context.authority = std::make_shared<webview::acl::Authority>(permission_manifests(),
                                                                std::move(commands).value());
  context.page_scripts = webview::standard_page_scripts();
  return context;
}

}  // namespace lumvane
