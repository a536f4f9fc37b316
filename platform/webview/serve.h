// The embedded front end: a static, perfect-hashed table of Brotli streams
// with the script hashes that every served page's policy must list, and the
// serving of it on the local page origin.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/webview/config.h"

namespace webview {

// ------------------------------------------------------------ perfect hash
// SipHash with c compression and d finalisation rounds, 128-bit output, as
// two 64-bit halves (first, second). Shared with the build-time generator.
struct Hash128 {
  uint64_t first = 0, second = 0;
};

template <int C, int D>
constexpr Hash128 siphash128(uint64_t k0, uint64_t k1, std::string_view bytes) {
  auto rotl = [](uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
  uint64_t v0 = 0x736f6d6570736575ULL ^ k0;
  uint64_t v1 = 0x646f72616e646f6dULL ^ k1 ^ 0xee;
  uint64_t v2 = 0x6c7967656e657261ULL ^ k0;
  uint64_t v3 = 0x7465646279746573ULL ^ k1;
  auto round = [&] {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  };
  const size_t n = bytes.size();
  const size_t whole = n - n % 8;
  auto byte_at = [&](size_t i) { return static_cast<uint64_t>(static_cast<uint8_t>(bytes[i])); };
  for (size_t i = 0; i < whole; i += 8) {
    uint64_t m = 0;
    for (int j = 0; j < 8; ++j) m |= byte_at(i + j) << (8 * j);
    v3 ^= m;
    for (int r = 0; r < C; ++r) round();
    v0 ^= m;
  }
  uint64_t last = static_cast<uint64_t>(n) << 56;
  for (size_t j = 0; j < n % 8; ++j) last |= byte_at(whole + j) << (8 * j);
  v3 ^= last;
  for (int r = 0; r < C; ++r) round();
  v0 ^= last;

  v2 ^= 0xee;
  for (int r = 0; r < D; ++r) round();
  Hash128 out;
  out.first = v0 ^ v1 ^ v2 ^ v3;
  v1 ^= 0xdd;
  for (int r = 0; r < D; ++r) round();
  out.second = v0 ^ v1 ^ v2 ^ v3;
  return out;
}

// Where a key lands in a map of the given seed: the bucket that picks its
// displacement pair, and the two numbers the displacement mixes.
struct PhfHashes {
  uint32_t g, f1, f2;
};

constexpr PhfHashes phf_hash(std::string_view key, uint64_t seed) {
  Hash128 h = siphash128<1, 3>(0, seed, key);
  return {static_cast<uint32_t>(h.first >> 32), static_cast<uint32_t>(h.first),
          static_cast<uint32_t>(h.second)};
}

constexpr uint32_t phf_displace(uint32_t f1, uint32_t f2, uint32_t d1, uint32_t d2) {
  return d2 + f1 * d1 + f2;  // modulo 2^32 by unsigned wrap-around
}

struct Displacement {
  uint32_t d1 = 0, d2 = 0;
};

// A static map with exact, constant-time, allocation-free lookup. Entries
// stay in table order; slots maps each slot to its entry.
template <class Entry>
struct StaticMap {
  uint64_t seed = 0;
  std::span<const Displacement> displacements;
  std::span<const Entry> entries;
  std::span<const uint32_t> slots;

  const Entry* find(std::string_view key) const {
    if (displacements.empty() || slots.empty()) return nullptr;
    PhfHashes h = phf_hash(key, seed);
    const Displacement& d = displacements[h.g % displacements.size()];
    uint32_t index = slots[phf_displace(h.f1, h.f2, d.d1, d.d2) % slots.size()];
    if (index >= entries.size()) return nullptr;
    const Entry& entry = entries[index];
    return entry.key == key ? &entry : nullptr;
  }
};

struct EmbeddedAsset {
  std::string_view key;           // "/path" relative to the front-end folder
  std::span<const uint8_t> data;  // one complete Brotli stream
};

struct PageHashes {
  std::string_view key;  // an HTML asset's key
  std::span<const CspHash> hashes;
};

// The table value: points into static data and owns nothing.
struct AssetTable {
  StaticMap<EmbeddedAsset> assets;
  std::span<const CspHash> global_hashes;
  StaticMap<PageHashes> pages;
};

// Decompresses one whole Brotli stream through two fixed 4 KiB buffers; a
// stream that is corrupt, cut short or followed by extra bytes gives nothing.
std::optional<std::vector<uint8_t>> brotli_decode(std::span<const uint8_t> stream);

class EmbeddedAssets final : public AssetProvider {
 public:
  explicit EmbeddedAssets(AssetTable table) : table_(table) {}
  void setup() override {}
  std::optional<std::vector<uint8_t>> get(std::string_view key) const override;
  std::vector<std::pair<std::string_view, std::span<const uint8_t>>> iter() const override;
  std::vector<CspHash> csp_hashes(std::string_view html_key) const override;
  const AssetTable& table() const { return table_; }

 private:
  AssetTable table_;
};

// ----------------------------------------------------------------- serving
struct AssetResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<uint8_t> body;
};

// Placeholders a page may carry where each response puts a fresh nonce.
inline constexpr std::string_view kScriptNoncePlaceholder = "{{script-nonce}}";
inline constexpr std::string_view kStyleNoncePlaceholder = "{{style-nonce}}";

// Answers one request of the local page origin ("<scheme>://localhost")
// from the table: path normalisation, fallbacks to ".html", "/index.html" and
// the front page, the page's content security policy and the content type.
// Never touches the disk.
AssetResponse serve_asset(std::string_view request_url, const AssetProvider& assets,
                          const Config& config, std::string_view origin);

// Steps of serving, exposed for the scheme handler and for tests.
std::string percent_decode_lossy(std::string_view text);
std::string_view mime_type_for_path(std::string_view path);  // "" when unknown
std::string_view sniff_mime_type(std::span<const uint8_t> body);

}  // namespace webview
