#include "src/context/context.h"

#include "platform/webview/plugins.h"
#include "platform/webview/serve.h"
#include "tools/embed/embedded.h"

namespace lumvane {

namespace {
constexpr std::string_view kVersion = "0.1.0";
}

std::unique_ptr<webview::AssetProvider> embedded_assets() {
  return std::make_unique<webview::EmbeddedAssets>(embedded::asset_table());
}

webview::PackageInfo package_info() {
  auto version = webview::SemVer::parse(kVersion);
  if (!version)
    base::fatal("version \"" + std::string(kVersion) + "\" does not parse: " + version.error());
  webview::PackageInfo package;
  package.name = "Lumvane";
  package.version = std::move(version).value();
  package.authors = "Lumvane";
  package.description = "Lumvane native clients";
  package.crate_name = "lumvane-native";
  return package;
}

webview::Icon default_window_icon() {
  return webview::Icon{embedded::window_icon_rgba(), embedded::kWindowIconSide,
                       embedded::kWindowIconSide};
}

webview::Context build_context(std::unique_ptr<webview::AssetProvider> assets) {
  webview::Context context;
  context.config = app_config();
  context.assets = std::move(assets);
  context.package = package_info();
  context.app_icon = std::nullopt;
  context.default_window_icon = default_window_icon();
  context.authority =
      std::make_shared<webview::acl::Authority>(permission_manifests(), resolved_commands());
  context.page_scripts = webview::standard_page_scripts();
  return context;
}

}  // namespace lumvane
