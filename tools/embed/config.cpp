// `embed config`: the configuration folder (app.json, capabilities/,
// permissions/) as C++: the configuration record and the permission data the
// context is built from. Every file is checked against what the record and
// the permission tables can hold; anything else stops the build with the
// file, the key and why.
#include "tools/embed/config.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

#include "tools/embed/emit.h"

namespace embed {

namespace {

using nlohmann::json;

// This generator serves the Linux build: a capability limited to other
// platforms grants nothing here.
constexpr std::string_view kPlatform = "linux";
constexpr std::string_view kPlatforms[] = {"linux", "macos", "windows", "ios", "android"};

// The manifest of the application's own commands: its commands go by their
// bare names, and its presence puts them under the permission check.
constexpr std::string_view kAppManifest = "__app-acl__";

[[noreturn]] void fail(const std::string& file, const std::string& where, const std::string& what) {
  die(file + ": " + (where.empty() ? "" : where + ": ") + what);
}

// Parses a file, refusing a key written twice in one object (the parser
// would silently keep the last).
json parse_file(const std::filesystem::path& path, const std::string& name) {
  const std::string text = read_file(path.string());
  std::vector<std::set<std::string>> open;
  auto check = [&](int, json::parse_event_t event, json& value) {
    if (event == json::parse_event_t::object_start) open.emplace_back();
    if (event == json::parse_event_t::object_end) open.pop_back();
    if (event == json::parse_event_t::key && !open.back().insert(value.get<std::string>()).second)
      fail(name, "", "the key \"" + value.get<std::string>() + "\" appears twice in one object");
    return true;
  };
  try {
    return json::parse(text, check);
  } catch (const json::exception& error) {
    fail(name, "", std::string("not JSON: ") + error.what());
  }
}

enum class Type { Text, Number, Flag, List, Object, Null };

const char* describe(Type type) {
  switch (type) {
    case Type::Text:
      return "a text";
    case Type::Number:
      return "a number";
    case Type::Flag:
      return "true or false";
    case Type::List:
      return "a list";
    case Type::Object:
      return "an object";
    case Type::Null:
      return "null";
  }
  return "";
}

Type type_of(const json& value) {
  if (value.is_string()) return Type::Text;
  if (value.is_number()) return Type::Number;
  if (value.is_boolean()) return Type::Flag;
  if (value.is_array()) return Type::List;
  if (value.is_object()) return Type::Object;
  return Type::Null;
}

// One JSON object, its keys taken one by one; `finish` refuses whatever key
// nothing asked for.
class Fields {
 public:
  Fields(const json& value, std::string file, std::string where)
      : value_(value), file_(std::move(file)), where_(std::move(where)) {
    if (!value.is_object())
      fail(file_, where_, std::string("expected an object, got ") + describe(type_of(value)));
  }

  std::string path(std::string_view key) const {
    return where_.empty() ? std::string(key) : where_ + "." + std::string(key);
  }
  const std::string& file() const { return file_; }

  const json* get(std::string_view key, Type type) {
    ask(key);
    auto it = value_.find(key);
    if (it == value_.end()) return nullptr;
    if (type_of(*it) != type)
      fail(file_, path(key),
           std::string("expected ") + describe(type) + ", got " + describe(type_of(*it)));
    return &*it;
  }

  const json& need(std::string_view key, Type type) {
    const json* value = get(key, type);
    if (!value) fail(file_, path(key), "missing");
    return *value;
  }

  std::string text(std::string_view key) {
    std::string value = need(key, Type::Text).get<std::string>();
    if (value.empty()) fail(file_, path(key), "empty");
    return value;
  }

  // A list of non-empty texts, or nothing when the key is absent.
  std::optional<std::vector<std::string>> texts(std::string_view key) {
    const json* list = get(key, Type::List);
    if (!list) return std::nullopt;
    std::vector<std::string> out;
    for (size_t i = 0; i < list->size(); ++i) {
      const json& item = (*list)[i];
      std::string where = path(key) + "[" + std::to_string(i) + "]";
      if (!item.is_string())
        fail(file_, where, std::string("expected a text, got ") + describe(type_of(item)));
      if (item.get<std::string>().empty()) fail(file_, where, "empty");
      out.push_back(item.get<std::string>());
    }
    return out;
  }

  // A setting the Linux window shell has no facility for: the file may state
  // its one value, which is what the shell does anyway, and nothing else.
  void pinned(std::string_view key, const json& only, std::string_view why) {
    ask(key);
    auto it = value_.find(key);
    if (it != value_.end() && *it != only)
      fail(file_, path(key), "only " + only.dump() + " is possible: " + std::string(why));
  }

  void finish() const {
    for (const auto& [key, value] : value_.items()) {
      if (std::find(asked_.begin(), asked_.end(), key) != asked_.end()) continue;
      std::string known;
      for (const auto& k : asked_) known += (known.empty() ? "" : ", ") + k;
      fail(file_, path(key), "unknown key (this object takes " + known + ")");
    }
  }

 private:
  void ask(std::string_view key) {
    if (std::find(asked_.begin(), asked_.end(), key) == asked_.end()) asked_.emplace_back(key);
  }

  const json& value_;
  std::string file_, where_;
  std::vector<std::string> asked_;
};

// The shortest text that reads back as the same double is a C++ literal too.
std::string number_literal(const json& value) {
  if (value.is_number_integer()) return value.dump();
  char buffer[64];
  auto done = std::to_chars(buffer, buffer + sizeof buffer, value.get<double>());
  return std::string(buffer, done.ptr);
}

std::string text_list(const std::vector<std::string>& items) {
  std::string out = "{";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + cpp_string(items[i]);
  return out + "}";
}

// ------------------------------------------------------------- app.json

// The window template's keys are WindowConfig's members, in its order.
struct WindowKey {
  const char* key;
  Type type;
  bool required;
};
constexpr WindowKey kWindowKeys[] = {
    {"label", Type::Text, true},
    {"url", Type::Text, true},
    {"title", Type::Text, false},
    {"width", Type::Number, false},
    {"height", Type::Number, false},
    {"min_width", Type::Number, false},
    {"min_height", Type::Number, false},
    {"x", Type::Number, false},
    {"y", Type::Number, false},
    {"create", Type::Flag, false},
    {"drag_drop_enabled", Type::Flag, false},
    {"zoom_hotkeys_enabled", Type::Flag, false},
    {"resizable", Type::Flag, false},
    {"closable", Type::Flag, false},
    {"visible", Type::Flag, false},
    {"focus", Type::Flag, false},
    {"decorations", Type::Flag, false},
    {"fullscreen", Type::Flag, false},
    {"maximized", Type::Flag, false},
    {"transparent", Type::Flag, false},
    {"center", Type::Flag, false},
    {"always_on_top", Type::Flag, false},
    {"always_on_bottom", Type::Flag, false},
    {"incognito", Type::Flag, false},
    {"javascript_disabled", Type::Flag, false},
};

void window_template(Fields& window, std::ostringstream& out) {
  out << "  {\n    webview::WindowConfig window;\n";
  for (const WindowKey& key : kWindowKeys) {
    const json* value =
        key.required ? &window.need(key.key, key.type) : window.get(key.key, key.type);
    if (!value) continue;
    std::string literal = key.type == Type::Text     ? cpp_string(value->get<std::string>())
                          : key.type == Type::Number ? number_literal(*value)
                                                     : (value->get<bool>() ? "true" : "false");
    out << "    window." << key.key << " = " << literal << ";\n";
  }
  window.finish();
  out << "    config.windows.push_back(std::move(window));\n  }\n";
}

struct AppConfig {
  std::string source;                     // the body of app_config()
  std::vector<std::string> capabilities;  // as app.json names them
};

AppConfig app_config(const json& data, const std::string& file) {
  std::ostringstream out;
  Fields top(data, file, "");
  if (data.contains("version"))
    fail(file, "version",
         "the version is the CMake project's (project(... VERSION ...)); it has no place here");
  out << "  config.product_name = " << cpp_string(top.text("product_name")) << ";\n"
      << "  config.version = std::string(build_config::kVersion);\n"
      << "  config.identifier = " << cpp_string(top.text("identifier")) << ";\n"
      << "  config.local_scheme = " << cpp_string(top.text("local_scheme")) << ";\n";
  top.pinned("plugins", json::object(), "no plugin takes settings from the configuration");

  AppConfig config;
  Fields app(top.need("app", Type::Object), file, "app");
  if (const json* bridge = app.get("global_bridge", Type::Flag))
    out << "  config.with_global_bridge = " << (bridge->get<bool>() ? "true" : "false") << ";\n";
  app.pinned("tray_icon", false, "the window shell has no tray icon");

  const json& windows = app.need("windows", Type::List);
  if (windows.empty()) fail(file, "app.windows", "empty; the set-up step opens the first template");
  std::set<std::string> labels;
  for (size_t i = 0; i < windows.size(); ++i) {
    Fields window(windows[i], file, "app.windows[" + std::to_string(i) + "]");
    if (!labels.insert(window.text("label")).second)
      fail(file, window.path("label"), "a second window with this label");
    window_template(window, out);
  }

  if (const json* section = app.get("security", Type::Object)) {
    Fields security(*section, file, "app.security");
    if (auto directives = security.texts("csp")) {
      std::string csp;
      for (size_t i = 0; i < directives->size(); ++i) {
        const std::string& directive = (*directives)[i];
        if (directive.find(';') != std::string::npos)
          fail(file, "app.security.csp[" + std::to_string(i) + "]",
               "one directive per entry, without \";\"");
        csp += (csp.empty() ? "" : "; ") + directive;
      }
      out << "  config.security.csp = " << cpp_string(csp) << ";\n";
    }
    security.pinned("dev_csp", nullptr, "there is no development build");
    if (const json* modification = security.get("csp_modification", Type::Flag))
      out << "  config.security.dangerous_disable_asset_csp_modification = "
          << (modification->get<bool>() ? "false" : "true") << ";\n";
    security.pinned("freeze_prototype", false, "the window shell cannot freeze page prototypes");
    if (auto capabilities = security.texts("capabilities")) {
      config.capabilities = *capabilities;
      out << "  config.security.capabilities = " << text_list(*capabilities) << ";\n";
    }
    security.pinned("asset_protocol", json{{"enabled", false}, {"scope", json::array()}},
                    "the window shell has no asset protocol");
    security.finish();
  }
  app.finish();

  // The build reads the front-end folder and the icons itself (CMake); the
  // record keeps them as written.
  Fields build(top.need("build", Type::Object), file, "build");
  out << "  config.frontend_dist = " << cpp_string(build.text("frontend_dir")) << ";\n";
  build.finish();
  Fields bundle(top.need("bundle", Type::Object), file, "bundle");
  auto icons = bundle.texts("icons");
  if (!icons) fail(file, "bundle.icons", "missing");
  out << "  config.bundle_icons = " << text_list(*icons) << ";\n";
  bundle.finish();
  top.finish();
  config.source = out.str();
  return config;
}

// ---------------------------------------------------------- permissions

struct PermissionData {
  std::vector<std::string> allow, deny;
};

struct ManifestData {
  std::string file;
  std::map<std::string, PermissionData> permissions;
};

// key -> manifest
using Manifests = std::map<std::string, ManifestData>;

std::vector<std::filesystem::path> json_files(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::path> found;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".json") found.push_back(it->path());
  if (ec) die("cannot list " + folder.string() + ": " + ec.message());
  std::sort(found.begin(), found.end());
  return found;
}

void check_commands(const std::vector<std::string>& commands, const std::string& file,
                    const std::string& where) {
  for (const auto& command : commands)
    if (command.find('|') != std::string::npos)
      fail(file, where, "the command \"" + command + "\" holds a \"|\"");
}

Manifests read_manifests(const std::filesystem::path& folder, const std::string& shown) {
  Manifests manifests;
  for (const auto& path : json_files(folder)) {
    const std::string file = shown + "/" + path.filename().string();
    const json data = parse_file(path, file);
    Fields top(data, file, "");
    const std::string key = top.text("key");
    if (key.find('|') != std::string::npos) fail(file, "key", "a manifest key holds no \"|\"");
    auto [slot, fresh] = manifests.try_emplace(key);
    if (!fresh) fail(file, "key", "\"" + key + "\" is also the key of " + slot->second.file);
    slot->second.file = file;
    const json& list = top.need("permissions", Type::List);
    for (size_t i = 0; i < list.size(); ++i) {
      Fields permission(list[i], file, "permissions[" + std::to_string(i) + "]");
      const std::string id = permission.text("identifier");
      PermissionData entry;
      entry.allow = permission.texts("allow").value_or(std::vector<std::string>{});
      entry.deny = permission.texts("deny").value_or(std::vector<std::string>{});
      check_commands(entry.allow, file, permission.path("allow"));
      check_commands(entry.deny, file, permission.path("deny"));
      permission.finish();
      if (!slot->second.permissions.emplace(id, std::move(entry)).second)
        fail(file, permission.path("identifier"), "a second permission \"" + id + "\"");
    }
    top.finish();
  }
  return manifests;
}

struct CapabilityData {
  std::string file;
  std::vector<std::string> platforms, windows, webviews, remote, permissions;
  bool local = false;
};

std::map<std::string, CapabilityData> read_capabilities(const std::filesystem::path& folder,
                                                        const std::string& shown,
                                                        const Manifests& manifests,
                                                        const std::vector<Define>& defines) {
  std::map<std::string, CapabilityData> capabilities;
  for (const auto& path : json_files(folder)) {
    CapabilityData capability;
    capability.file = shown + "/" + path.filename().string();
    const std::string& file = capability.file;
    const json data = parse_file(path, file);
    Fields top(data, file, "");
    const std::string id = top.text("identifier");
    top.get("description", Type::Text);
    capability.platforms = top.texts("platforms").value_or(std::vector<std::string>{});
    for (const auto& platform : capability.platforms)
      if (std::find(std::begin(kPlatforms), std::end(kPlatforms), platform) == std::end(kPlatforms))
        fail(file, "platforms", "no platform \"" + platform + "\"");
    capability.windows = top.texts("windows").value_or(std::vector<std::string>{});
    capability.webviews = top.texts("webviews").value_or(std::vector<std::string>{});
    if (const json* local = top.get("local", Type::Flag)) capability.local = local->get<bool>();
    for (const auto& url : top.texts("remote").value_or(std::vector<std::string>{}))
      capability.remote.push_back(substitute(url, defines));
    auto permissions = top.texts("permissions");
    if (!permissions) fail(file, "permissions", "missing");
    capability.permissions = std::move(*permissions);
    for (size_t i = 0; i < capability.permissions.size(); ++i) {
      const std::string& reference = capability.permissions[i];
      size_t colon = reference.rfind(':');
      std::string key =
          colon == std::string::npos ? std::string(kAppManifest) : reference.substr(0, colon);
      std::string name = colon == std::string::npos ? reference : reference.substr(colon + 1);
      auto manifest = manifests.find(key);
      std::string where = "permissions[" + std::to_string(i) + "]";
      if (manifest == manifests.end())
        fail(file, where, "no permission manifest \"" + key + "\" in permissions/");
      if (!manifest->second.permissions.count(name))
        fail(file, where, manifest->second.file + " has no permission \"" + name + "\"");
    }
    top.finish();
    auto [slot, fresh] = capabilities.try_emplace(id, std::move(capability));
    if (!fresh)
      fail(file, "identifier", "\"" + id + "\" is also the identifier of " + slot->second.file);
  }
  return capabilities;
}

struct Entry {
  std::string command;
  bool denied;
  std::string remote;
  std::vector<std::string> windows, webviews;
};

// What the named capabilities grant this build, in table order: capability by
// capability, permission by permission, command by command, the local pages
// before each remote pattern.
std::vector<Entry> resolve(const std::vector<std::string>& named,
                           const std::map<std::string, CapabilityData>& capabilities,
                           const Manifests& manifests, const std::string& app_file) {
  std::vector<Entry> entries;
  std::set<std::string> seen;
  for (size_t i = 0; i < named.size(); ++i) {
    const std::string where = "app.security.capabilities[" + std::to_string(i) + "]";
    auto found = capabilities.find(named[i]);
    if (found == capabilities.end())
      fail(app_file, where, "no capability \"" + named[i] + "\" in capabilities/");
    if (!seen.insert(named[i]).second) fail(app_file, where, "\"" + named[i] + "\" named twice");
    const CapabilityData& capability = found->second;
    if (!capability.platforms.empty() &&
        std::find(capability.platforms.begin(), capability.platforms.end(), kPlatform) ==
            capability.platforms.end())
      continue;
    std::vector<std::string> contexts;
    if (capability.local) contexts.emplace_back();
    contexts.insert(contexts.end(), capability.remote.begin(), capability.remote.end());
    for (const auto& reference : capability.permissions) {
      size_t colon = reference.rfind(':');
      std::string key =
          colon == std::string::npos ? std::string(kAppManifest) : reference.substr(0, colon);
      std::string name = colon == std::string::npos ? reference : reference.substr(colon + 1);
      const PermissionData& permission = manifests.at(key).permissions.at(name);
      auto page_name = [&](const std::string& command) {
        return key == kAppManifest ? command : "plugin:" + key + "|" + command;
      };
      for (bool denied : {false, true})
        for (const auto& command : denied ? permission.deny : permission.allow)
          for (const auto& remote : contexts)
            entries.push_back(
                {page_name(command), denied, remote, capability.windows, capability.webviews});
    }
  }
  return entries;
}

// The lists the tables point into, each written once.
class Lists {
 public:
  std::string name(const std::vector<std::string>& items) {
    if (items.empty()) return "{}";
    auto [it, fresh] = names_.try_emplace(items, "kList" + std::to_string(names_.size()));
    if (fresh)
      out_ << "constexpr std::string_view " << it->second << "[] = " << text_list(items) << ";\n";
    return it->second;
  }
  std::string text() const { return out_.str(); }

 private:
  std::map<std::vector<std::string>, std::string> names_;
  std::ostringstream out_;
};

std::string permission_data(const Manifests& manifests, const std::vector<Entry>& entries) {
  Lists lists;
  std::ostringstream tables;
  std::vector<std::pair<std::string, std::string>> manifest_rows;  // key, array
  size_t index = 0;
  for (const auto& [key, manifest] : manifests) {
    std::string array = "{}";
    if (!manifest.permissions.empty()) {
      array = "kManifest" + std::to_string(index);
      std::ostringstream rows;
      for (const auto& [id, permission] : manifest.permissions)
        rows << "    {" << cpp_string(id) << ", " << lists.name(permission.allow) << ", "
             << lists.name(permission.deny) << "},\n";
      tables << "constexpr Permission " << array << "[] = {\n" << rows.str() << "};\n";
    }
    manifest_rows.emplace_back(key, array);
    ++index;
  }
  if (!manifest_rows.empty()) {
    tables << "constexpr Manifest kManifests[] = {\n";
    for (const auto& [key, array] : manifest_rows)
      tables << "    {" << cpp_string(key) << ", " << array << "},\n";
    tables << "};\n";
  }
  if (!entries.empty()) {
    std::ostringstream rows;
    for (const auto& entry : entries)
      rows << "    {" << cpp_string(entry.command) << ", " << (entry.denied ? "true" : "false")
           << ", " << cpp_string(entry.remote) << ", " << lists.name(entry.windows) << ", "
           << lists.name(entry.webviews) << "},\n";
    tables << "constexpr CommandEntry kCommandEntries[] = {\n" << rows.str() << "};\n";
  }
  std::ostringstream out;
  out << lists.text() << tables.str() << "\n}  // namespace\n\n"
      << "Permissions permissions() {\n  return {" << (manifest_rows.empty() ? "{}" : "kManifests")
      << ", " << (entries.empty() ? "{}" : "kCommandEntries") << ", "
      << (manifests.count(std::string(kAppManifest)) ? "true" : "false") << "};\n}\n";
  return out.str();
}

}  // namespace

int embed_config(const std::string& out_path, const std::string& folder,
                 const std::vector<Define>& defines) {
  namespace fs = std::filesystem;
  const fs::path root(folder);
  // Messages name files as the project does: "config/app.json".
  fs::path normal = root.lexically_normal();
  if (!normal.has_filename()) normal = normal.parent_path();
  const std::string shown = normal.filename().string();
  const std::string app_file = shown + "/app.json";
  const AppConfig config = app_config(parse_file(root / "app.json", app_file), app_file);
  const Manifests manifests = read_manifests(root / "permissions", shown + "/permissions");
  const auto capabilities =
      read_capabilities(root / "capabilities", shown + "/capabilities", manifests, defines);
  const std::vector<Entry> entries =
      resolve(config.capabilities, capabilities, manifests, app_file);

  std::ostringstream out;
  out << "// Generated by tools/embed from " << shown
      << "/ (app.json, capabilities/, permissions/). Do not edit.\n"
      << "#include <string>\n\n"
      << "#include \"build_config.h\"\n"
      << "#include \"src/context/config_data.h\"\n"
      << "#include \"src/context/context.h\"\n\n"
      << "namespace lumvane {\n\n"
      << "webview::Config app_config() {\n  webview::Config config;\n"
      << config.source << "  return config;\n}\n\n"
      << "namespace config_data {\nnamespace {\n\n"
      << permission_data(manifests, entries) << "\n}  // namespace config_data\n\n"
      << "}  // namespace lumvane\n";
  write_if_changed(out_path, out.str());
  return 0;
}

}  // namespace embed
