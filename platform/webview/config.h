// Everything about the application that is fixed at build time: the
// configuration record, package information, icons, the embedded front end
// and the permission authority, handed to the application as one Context.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/webview/window_config.h"

namespace webview {

using base::Result;

struct SecurityConfig {
  std::optional<std::string> csp;                         // "directive sources; directive sources"
  bool dangerous_disable_asset_csp_modification = false;  // false: the shell may extend it
  // Build input: the capabilities the permission tables were resolved from.
  std::vector<std::string> capabilities;
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the per-user folders
  // The custom scheme of the local page origin: "<scheme>://localhost/…";
  // its http form is "http://<scheme>.localhost/…".
  std::string local_scheme;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  // Off: pages get none of the context's global page scripts, so no bridge
  // object, and reach no command.
  bool with_global_bridge = true;
  // Build inputs, relative to the configuration's folder: the front end the
  // asset table was made from, and the package's icons.
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
};

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // "" when none
  std::string build;  // "" when none
  static Result<SemVer> parse(std::string_view text);
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

struct Icon {
  std::span<const uint8_t> rgba;  // static data, not owned
  uint32_t width = 0, height = 0;
};

struct CspHash {
  enum class Kind : uint8_t { Script = 0, Style = 1 };
  Kind kind;
  std::string_view source;  // "'sha256-…'"
};

// The embedded front end: a read-only table of assets.
class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  virtual void setup() = 0;
  virtual std::optional<std::vector<uint8_t>> get(std::string_view key) const = 0;
  virtual std::vector<std::pair<std::string_view, std::span<const uint8_t>>> iter() const = 0;
  virtual std::vector<CspHash> csp_hashes(std::string_view html_key) const = 0;
};

namespace acl {
class Authority;
}

// Everything about the application that is fixed at build time.
struct Context {
  Config config;
  PackageInfo package;
  std::optional<Icon> app_icon;
  Icon default_window_icon;
  std::shared_ptr<acl::Authority> authority;
  std::unique_ptr<AssetProvider> assets;
  std::span<const std::string_view> page_scripts;  // the global page scripts, in order

  Context();
  Context(Context&&) noexcept;
  Context& operator=(Context&&) noexcept;
  ~Context();
};

}  // namespace webview
