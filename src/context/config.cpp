// config/app.json, as the window shell takes it.
#include <string>

#include "src/context/context.h"

namespace lumvane {

namespace {

// The page policy of the launcher: only its own files, images from data:
// addresses, and the command bridge.
constexpr std::string_view kCspDirectives[] = {
    "default-src 'self'",
    "script-src 'self'",
    "style-src 'self'",
    "img-src 'self' data:",
    "connect-src ipc: http://ipc.localhost",
    "object-src 'none'",
    "base-uri 'none'",
    "frame-ancestors 'none'",
};

std::string join_csp() {
  std::string csp;
  for (std::string_view directive : kCspDirectives) {
    if (!csp.empty()) csp += "; ";
    csp += directive;
  }
  return csp;
}

}  // namespace

webview::Config app_config() {
  webview::Config config;
  config.product_name = "Lumvane";
  config.version = "0.1.0";
  config.identifier = "app.lumvane.client";
  config.local_scheme = "lumvane";

  // Start-up opens the main window itself, once its handlers are ready.
  webview::WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Lumvane";
  main.width = 1380;
  main.height = 900;
  main.min_width = 375;
  main.min_height = 640;
  main.create = false;
  main.drag_drop_enabled = false;
  config.windows.push_back(std::move(main));

  config.security.csp = join_csp();
  config.security.dev_csp = std::nullopt;
  config.security.dangerous_disable_asset_csp_modification = false;
  config.security.freeze_prototype = false;
  config.security.capabilities = {"launcher", "mobile-output", "desktop-lifecycle"};
  config.security.asset_protocol_enabled = false;
  config.security.asset_protocol_scope = {};

  config.with_global_bridge = true;
  config.tray_icon = false;
  config.frontend_dist = "../launcher";
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.icns", "icons/icon.ico"};
  config.plugins = {};
  return config;
}

}  // namespace lumvane
