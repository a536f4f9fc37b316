// Build-time generator of what the executable carries compiled in.
//
//   embed assets OUT.cpp ROOT [NAME=VALUE...] -- FIRST...
//                                       the asset table of every file under
//                                       ROOT, subfolders included: the FIRST
//                                       ones in the order given, then the
//                                       rest by path; every "@NAME@" replaced
//                                       by VALUE. A file it cannot take stops
//                                       it with the file's name and why.
//   embed icon OUT.cpp PNG SIDE         a SIDE×SIDE PNG as raw 8-bit RGBA
//   embed config OUT.cpp DIR [NAME=VALUE...]
//                                       the configuration record and the
//                                       permission data from the configuration
//                                       folder DIR (config.cpp); a file it
//                                       cannot take stops it with the file,
//                                       the key and why.
//
// Output is deterministic: the same inputs give the same source.
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <png.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/webview/serve.h"
#include "tools/embed/config.h"
#include "tools/embed/emit.h"

namespace {

using embed::byte_array;
using embed::cpp_string;
using embed::Define;
using embed::die;
using embed::read_file;
using embed::substitute;
using embed::write_if_changed;

// ------------------------------------------------------------------ assets

std::string brotli_compress(const std::string& plain) {
  size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  if (size == 0) size = plain.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const uint8_t*>(plain.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    die("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string csp_hash(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr)) {
    die("sha256 failed");
  }
  std::string base64(4 * ((length + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest,
                                static_cast<int>(length));
  base64.resize(static_cast<size_t>(written));
  return "'sha256-" + base64 + "'";
}

bool ends_with_ci(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(),
                    text.end() - static_cast<ptrdiff_t>(suffix.size()), [](char a, char b) {
                      return std::tolower(static_cast<unsigned char>(a)) ==
                             std::tolower(static_cast<unsigned char>(b));
                    });
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct PageHash {
  bool style;
  std::string source;
};

// Hashes of the inline scripts and style elements of one page: the sources
// its own policy needs beyond the table's script files.
std::vector<PageHash> inline_hashes(const std::string& html) {
  std::vector<PageHash> hashes;
  std::string text = lower(html);
  for (std::string_view tag : {std::string_view("script"), std::string_view("style")}) {
    std::string open = "<", close = "</";
    open += tag;
    close += tag;
    size_t at = 0;
    while ((at = text.find(open, at)) != std::string::npos) {
      size_t after = at + open.size();
      if (after < text.size() && std::isalnum(static_cast<unsigned char>(text[after]))) {
        at = after;  // a longer tag name
        continue;
      }
      size_t tag_end = text.find('>', after);
      if (tag_end == std::string::npos) break;
      std::string_view attributes(text.data() + after, tag_end - after);
      size_t body_end = text.find(close, tag_end + 1);
      if (body_end == std::string::npos) break;
      bool external = tag == "script" && attributes.find("src") != std::string_view::npos;
      if (!external) {
        hashes.push_back({tag == "style", csp_hash(std::string_view(html).substr(
                                              tag_end + 1, body_end - tag_end - 1))});
      }
      at = body_end + close.size();
    }
  }
  return hashes;
}

struct Map {
  uint64_t seed = 0;
  std::vector<webview::Displacement> displacements;
  std::vector<uint32_t> slots;  // slot -> index of the key
};

uint64_t splitmix64(uint64_t& state) {
  uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Hash-and-displace: keys go to buckets of about five, the largest buckets
// first find a displacement that puts all their keys into free slots. A seed
// for which some bucket finds none is dropped for the next.
std::optional<Map> try_seed(const std::vector<std::string>& keys, uint64_t seed) {
  const size_t n = keys.size();
  const size_t bucket_count = (n + 4) / 5;
  std::vector<webview::PhfHashes> hashes;
  std::vector<std::vector<size_t>> buckets(bucket_count);
  for (size_t i = 0; i < n; ++i) {
    hashes.push_back(webview::phf_hash(keys[i], seed));
    buckets[hashes[i].g % bucket_count].push_back(i);
  }
  std::vector<size_t> order(bucket_count);
  for (size_t b = 0; b < bucket_count; ++b) order[b] = b;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return buckets[a].size() > buckets[b].size(); });

  constexpr uint32_t kFree = UINT32_MAX;
  Map map;
  map.seed = seed;
  map.displacements.resize(bucket_count);
  map.slots.resize(n);
  for (auto& slot : map.slots) slot = kFree;
  std::vector<size_t> taken;
  for (size_t b : order) {
    bool placed = false;
    for (uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        taken.clear();
        bool fits = true;
        for (size_t key : buckets[b]) {
          size_t slot = webview::phf_displace(hashes[key].f1, hashes[key].f2, d1, d2) % n;
          if (map.slots[slot] != kFree ||
              std::find(taken.begin(), taken.end(), slot) != taken.end()) {
            fits = false;
            break;
          }
          taken.push_back(slot);
        }
        if (!fits) continue;
        for (size_t k = 0; k < buckets[b].size(); ++k) {
          map.slots[taken[k]] = static_cast<uint32_t>(buckets[b][k]);
        }
        map.displacements[b] = {d1, d2};
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  return map;
}

Map generate_map(const std::vector<std::string>& keys) {
  if (keys.empty()) return {};
  uint64_t state = 0x4c554d56414e45ULL;
  for (int attempt = 0; attempt < 100000; ++attempt) {
    if (auto map = try_seed(keys, splitmix64(state))) return *map;
  }
  die("no perfect hash found");
}

std::string emit_map(std::string_view name, std::string_view entry_type, const Map& map,
                     std::string_view entries, std::ostringstream& defs) {
  if (map.slots.empty()) return "webview::StaticMap<" + std::string(entry_type) + ">{}";
  defs << "constexpr webview::Displacement k" << name << "Displacements[] = {";
  for (const auto& d : map.displacements) defs << "{" << d.d1 << "u, " << d.d2 << "u}, ";
  defs << "};\nconstexpr uint32_t k" << name << "Slots[] = {";
  for (uint32_t s : map.slots) defs << s << "u, ";
  defs << "};\n";
  std::ostringstream out;
  out << "webview::StaticMap<" << entry_type << ">{0x" << std::hex << map.seed << std::dec
      << "ULL, k" << name << "Displacements, " << entries << ", k" << name << "Slots}";
  return out.str();
}

bool valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    size_t length = b < 0x80           ? 1
                    : (b >> 5) == 0x6  ? 2
                    : (b >> 4) == 0xe  ? 3
                    : (b >> 3) == 0x1e ? 4
                                       : 0;
    if (length == 0 || i + length > text.size()) return false;
    uint32_t cp = length == 1 ? b : b & (0x7f >> length);
    for (size_t k = 1; k < length; ++k) {
      auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[length] || (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff) return false;
    i += length;
  }
  return true;
}

// Every file under `root` as a path relative to it with "/" between the
// parts, or the build stops on the first entry that cannot be an asset.
std::vector<std::string> front_end_files(const std::string& root) {
  namespace fs = std::filesystem;
  std::vector<std::string> found;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, ec), end;
  if (ec) die("cannot list " + root + ": " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) die("cannot list " + root + ": " + ec.message());
    const std::string name = it->path().lexically_relative(root).generic_string();
    // A link to a folder is not followed, and so is no file either.
    if (!it->is_symlink() && it->is_directory()) continue;
    if (!valid_utf8(name))
      die(root + "/" + name +
          ": the name is not UTF-8, so no address of the page origin can reach it");
    if (!it->is_regular_file())
      die(root + "/" + name + ": not a regular file; the front end takes files only");
    found.push_back(name);
  }
  return found;
}

// The FIRST names as given, then every other file of the folder by path.
std::vector<std::string> table_order(const std::string& root,
                                     const std::vector<std::string>& first) {
  std::vector<std::string> all = front_end_files(root);
  std::set<std::string> present(all.begin(), all.end());
  std::set<std::string> placed;
  std::vector<std::string> order;
  for (const auto& name : first) {
    if (!present.count(name)) die(root + "/" + name + ": listed first but not in the folder");
    if (placed.insert(name).second) order.push_back(name);
  }
  std::sort(all.begin(), all.end());
  for (const auto& name : all)
    if (!placed.count(name)) order.push_back(name);
  return order;
}

int embed_assets(const std::string& out_path, const std::string& root,
                 const std::vector<Define>& defines, const std::vector<std::string>& first) {
  const std::vector<std::string> files = table_order(root, first);
  std::ostringstream defs;
  std::vector<std::string> keys, html_keys, global;
  std::vector<std::vector<PageHash>> page_hashes;
  std::ostringstream asset_entries;
  for (size_t i = 0; i < files.size(); ++i) {
    std::string plain = substitute(read_file(root + "/" + files[i]), defines);
    std::string key = "/" + files[i];
    std::string stream = brotli_compress(plain);
    defs << byte_array("kAsset" + std::to_string(i), stream);
    asset_entries << "    {" << cpp_string(key) << ", kAsset" << i << "},\n";
    keys.push_back(key);
    if (ends_with_ci(key, ".js")) global.push_back(csp_hash(plain));
    if (ends_with_ci(key, ".html")) {
      html_keys.push_back(key);
      page_hashes.push_back(inline_hashes(plain));
    }
  }

  if (!keys.empty())
    defs << "constexpr webview::EmbeddedAsset kAssets[] = {\n" << asset_entries.str() << "};\n";
  if (!global.empty()) {
    defs << "constexpr webview::CspHash kGlobalHashes[] = {\n";
    for (const auto& h : global)
      defs << "    {webview::CspHash::Kind::Script, " << cpp_string(h) << "},\n";
    defs << "};\n";
  }
  std::ostringstream page_entries;
  for (size_t i = 0; i < html_keys.size(); ++i) {
    std::string list = "{}";
    if (!page_hashes[i].empty()) {
      defs << "constexpr webview::CspHash kPage" << i << "Hashes[] = {\n";
      for (const auto& h : page_hashes[i]) {
        defs << "    {webview::CspHash::Kind::" << (h.style ? "Style" : "Script") << ", "
             << cpp_string(h.source) << "},\n";
      }
      defs << "};\n";
      list = "kPage" + std::to_string(i) + "Hashes";
    }
    page_entries << "    {" << cpp_string(html_keys[i]) << ", " << list << "},\n";
  }
  if (!html_keys.empty())
    defs << "constexpr webview::PageHashes kPages[] = {\n" << page_entries.str() << "};\n";

  std::string asset_map =
      emit_map("Asset", "webview::EmbeddedAsset", generate_map(keys), "kAssets", defs);
  std::string page_map =
      emit_map("Page", "webview::PageHashes", generate_map(html_keys), "kPages", defs);

  std::ostringstream out;
  out << "// Generated by tools/embed from the launcher folder. Do not edit.\n"
      << "#include \"src/context/embedded.h\"\n\n"
      << "namespace embedded {\nnamespace {\n\n"
      << defs.str() << "\n}  // namespace\n\n"
      << "webview::AssetTable asset_table() {\n"
      << "  return webview::AssetTable{\n      " << asset_map << ",\n      "
      << (global.empty() ? "{}" : "kGlobalHashes") << ",\n      " << page_map << "};\n}\n\n"
      << "}  // namespace embedded\n";
  write_if_changed(out_path, out.str());
  return 0;
}

// -------------------------------------------------------------------- icon

int embed_icon(const std::string& out_path, const std::string& png_path, uint32_t side) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, png_path.c_str())) {
    die(png_path + ": " + image.message);
  }
  if (image.width != side || image.height != side) {
    png_image_free(&image);
    die(png_path + " is not " + std::to_string(side) + "x" + std::to_string(side));
  }
  image.format = PNG_FORMAT_RGBA;
  std::string pixels(PNG_IMAGE_SIZE(image), '\0');
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    die(png_path + ": " + image.message);
  }
  std::ostringstream out;
  out << "// Generated by tools/embed from " << png_path.substr(png_path.rfind('/') + 1)
      << ". Do not edit.\n"
      << "#include \"src/context/embedded.h\"\n\n"
      << "namespace embedded {\nnamespace {\n\n"
      << byte_array("kWindowIcon", pixels)
      << "static_assert(sizeof kWindowIcon == kWindowIconSide * kWindowIconSide * 4);\n\n"
      << "}  // namespace\n\n"
      << "std::span<const uint8_t> window_icon_rgba() { return kWindowIcon; }\n\n"
      << "}  // namespace embedded\n";
  write_if_changed(out_path, out.str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 3 && args[0] == "assets") {
    std::vector<Define> defines;
    size_t i = 3;
    for (; i < args.size() && args[i] != "--"; ++i) defines.push_back(embed::parse_define(args[i]));
    if (i == args.size()) die("missing -- before the files");
    std::vector<std::string> first(args.begin() + static_cast<ptrdiff_t>(i) + 1, args.end());
    return embed_assets(args[1], args[2], defines, first);
  }
  if (args.size() >= 3 && args[0] == "config") {
    std::vector<Define> defines;
    for (size_t i = 3; i < args.size(); ++i) defines.push_back(embed::parse_define(args[i]));
    return embed::embed_config(args[1], args[2], defines);
  }
  if (args.size() == 4 && args[0] == "icon") {
    return embed_icon(args[1], args[2], static_cast<uint32_t>(std::stoul(args[3])));
  }
  std::fprintf(stderr,
               "usage: embed assets OUT.cpp ROOT [NAME=VALUE...] -- FIRST... | embed icon OUT.cpp "
               "PNG SIDE | embed config OUT.cpp DIR [NAME=VALUE...]\n");
  return 2;
}
