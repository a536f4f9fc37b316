/*
 * Checks the embedded launcher asset table against the launcher folder on disk: key order, that
 * each compressed stream decodes to its file, the stored CSP script hashes, exact-match lookup,
 * and the perfect-hash slot layout. Expected hashes come from the file's own SHA-256 and base64
 * helpers rather than from the code under test. SipHash vectors pin the hash that the lookup uses.
 * DamagedTable keeps the real table's layout but swaps in altered streams, so lookups still find
 * each entry and can only fail at decoding. A last test reads the window icon's pixels.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/webview/serve.h"
#include "src/context/context.h"
#include "src/context/embedded.h"
#include "tests/unit/support/launcher_file.h"

namespace {

using test::launcher_file;
using webview::CspHash;
using webview::EmbeddedAssets;

// Copies the bytes one for one into a string, so they can be compared with file contents read as
// text.
std::string as_text(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// An independent SHA-256 and base64, to check the hashes the build stored.
std::array<uint8_t, 32> sha256(std::string_view data) {
  // Round constants, one for each of the 64 rounds of the compression loop.
  static constexpr uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
      0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
      0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
      0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
      0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
      0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
      0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
      0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
      0xc67178f2};
  // Starting hash state; each 64-byte block adds its result into it.
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::string msg(data);
  uint64_t bits = static_cast<uint64_t>(data.size()) * 8;
  // Padding: a single 0x80 byte, then zeros until the length is 56 mod 64, then the bit length as
  // 8 big-endian bytes. For "abc", 3 + 1 bytes are padded with zeros to 56, and 8 length bytes
  // holding 24 make one 64-byte block.
  msg += '\x80';
  while (msg.size() % 64 != 56) msg += '\0';
  for (int i = 7; i >= 0; --i) msg += static_cast<char>(bits >> (i * 8));
  // Only correct for n between 1 and 31; every call here passes a value in that range.
  auto rotr = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
  for (size_t block = 0; block < msg.size(); block += 64) {
    uint32_t w[64];
    // The first 16 schedule words are the block's bytes read as big-endian 32-bit words.
    for (int i = 0; i < 16; ++i) {
      w[i] = 0;
      for (int j = 0; j < 4; ++j) w[i] = (w[i] << 8) | static_cast<uint8_t>(msg[block + i * 4 + j]);
    }
    // Extends the schedule to 64 words, each built from four earlier words.
    for (int i = 16; i < 64; ++i) {
      uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    // hh holds the eighth working value, because h already names the state array.
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      uint32_t t1 =
          hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The comma operator runs left to right, so each variable takes the old value of the one
      // named after it; e takes d before d is overwritten.
      hh = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
  }
  std::array<uint8_t, 32> out;
  // Writes the eight state words out big-endian, 4 bytes each.
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 4; ++j) out[i * 4 + j] = static_cast<uint8_t>(h[i] >> (24 - 8 * j));
  }
  return out;
}

// Turns each 3-byte group into 4 characters and pads a short last group with '='. A 32-byte digest
// is 10 full groups plus 2 bytes, giving 44 characters that end in a single '='.
std::string base64(std::span<const uint8_t> bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Bytes past the end stay zero, which the '=' padding then covers.
    uint32_t n = static_cast<uint32_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<uint32_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

// Wraps the digest in the quoted CSP hash-source form that csp_hashes is compared against.
std::string csp_source(std::string_view text) {
  auto digest = sha256(text);
  return "'sha256-" + base64(digest) + "'";
}

TEST(Sha256Check, KnownDigest) {
  // The helper itself, against FIPS 180-2's "abc".
  EXPECT_EQ(csp_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

TEST(SipHash, MatchesReferenceVectors) {
  // Key 00..0f; the 2-4 vector is the reference implementation's, the 1-3
  // ones were produced by OpenSSL's SIPHASH with c-rounds 1, d-rounds 3.
  constexpr uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  // one_three selects the 1-3 round variant over 2-4, and first and second are the two 64-bit
  // halves of the expected result.
  struct Case {
    std::string_view message;
    bool one_three;
    uint64_t first, second;
  };
  // Explicit lengths are needed because the message contains NUL bytes, and a view built from the
  // bare literal would stop at the first one.
  const std::string_view fifteen("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e",
                                 15);
  const Case cases[] = {
      {"", false, 0xe6a825ba047f81a3ULL, 0x930255c71472f66dULL},
      {"", true, 0xbea58827b2bc7ee7ULL, 0x013030dd6adb62fdULL},
      {std::string_view("\0", 1), false, 0x44af996bd8c187daULL, 0x45fc229b11597634ULL},
      {std::string_view("\0", 1), true, 0xa8edd36004376ffcULL, 0x63f02f2bcc73055eULL},
      {fifteen, false, 0x11a8b03399e99354ULL, 0xd9c3cf970fec087eULL},
      {fifteen, true, 0x6c52bdb205557ec1ULL, 0x09017e1eeccd2129ULL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.message.size() << " bytes, one_three=" << c.one_three);
    webview::Hash128 h = c.one_three ? webview::siphash128<1, 3>(k0, k1, c.message)
                                     : webview::siphash128<2, 4>(k0, k1, c.message);
    EXPECT_EQ(h.first, c.first);
    EXPECT_EQ(h.second, c.second);
  }
  // The lookup's own form: key words 0 and the seed.
  webview::Hash128 h = webview::siphash128<1, 3>(0, 0x0807060504030201ULL, "/index.html");
  // Pins the exact value of the lookup-style call, so any change to the seed or the round counts
  // shows up here.
  EXPECT_EQ(h.first, 0x4a78188897afca17ULL);
  EXPECT_EQ(h.second, 0x4d1478dc7b54df6fULL);
}

// The four launcher files in table order; the perfect-hash test also expects the table to have
// exactly this many slots.
constexpr std::string_view kKeys[] = {"/launcher.js", "/style.css", "/index.html",
                                      "/mobile-files.js"};

TEST(EmbeddedAssets, HoldsTheLauncherFolderInTableOrder) {
  // Every file of the folder, subfolders included: the launcher's own four
  // first, then the rest by path.
  const std::filesystem::path folder = std::filesystem::path(LUMVANE_SOURCE_DIR) / "launcher";
  // Files outside kKeys are keyed as "/" plus their path relative to the folder with forward
  // slashes, then sorted so they follow the four in path order.
  std::vector<std::string> rest;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::string key = "/" + entry.path().lexically_relative(folder).generic_string();
    if (std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys))
      rest.push_back(std::move(key));
  }
  std::sort(rest.begin(), rest.end());
  std::vector<std::string> expected(std::begin(kKeys), std::end(kKeys));
  expected.insert(expected.end(), rest.begin(), rest.end());

  auto assets = lumvane::embedded_assets();
  std::vector<std::string> keys;
  // iter yields keys and streams in table order, and that order is what gets compared.
  for (const auto& [key, stream] : assets->iter()) keys.emplace_back(key);
  EXPECT_EQ(keys, expected);
}

TEST(EmbeddedAssets, EveryStreamDecodesToExactlyItsFile) {
  auto assets = lumvane::embedded_assets();
  assets->setup();  // does nothing: the table serves the same after it
  for (auto [key, stream] : assets->iter()) {
    SCOPED_TRACE(key);
    std::string file = launcher_file(key);
    EXPECT_LT(stream.size(), file.size());  // stored compressed
    // The raw stream is decoded directly and also through get(), and both results must equal the
    // file on disk.
    auto decoded = webview::brotli_decode(stream);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(as_text(*decoded), file);
    auto got = assets->get(key);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(as_text(*got), file);
  }
}

TEST(EmbeddedAssets, ScriptHashesAreThoseOfTheScriptsAsStored) {
  auto assets = lumvane::embedded_assets();
  // Only the two global script hashes come back, because the page's own entry holds no hashes, as
  // the perfect-hash test confirms.
  auto hashes = assets->csp_hashes("/index.html");
  ASSERT_EQ(hashes.size(), 2u);  // the page itself adds nothing
  EXPECT_EQ(hashes[0].kind, CspHash::Kind::Script);
  EXPECT_EQ(hashes[0].source, csp_source(launcher_file("/launcher.js")));
  EXPECT_EQ(hashes[1].kind, CspHash::Kind::Script);
  EXPECT_EQ(hashes[1].source, csp_source(launcher_file("/mobile-files.js")));
  // 53 characters: "'sha256-" is 8, the base64 digest is 44, and the closing quote is 1.
  for (const auto& hash : hashes) EXPECT_EQ(hash.source.size(), 53u);

  // A key without a page entry gets the global list alone.
  auto other = assets->csp_hashes("/style.css");
  // The same global list, unchanged because there is no page entry to add to it.
  ASSERT_EQ(other.size(), 2u);
  EXPECT_EQ(other[0].source, hashes[0].source);
}

TEST(EmbeddedAssets, LookupIsExact) {
  auto assets = lumvane::embedded_assets();
  // Lookup does no normalising of case, slashes, extensions or trailing characters; the 12-byte
  // view ends in a NUL, so it differs from "/index.html".
  const std::string_view absent[] = {
      "",
      "/",
      "index.html",
      "/Index.html",
      "/INDEX.HTML",
      "/index.htm",
      "/index.html/",
      "/index.html ",
      "//index.html",
      "/launcher.JS",
      std::string_view("/index.html\0", 12),
      "/missing.js",
  };
  for (std::string_view key : absent) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(assets->get(key).has_value());
  }
  for (std::string_view key : kKeys) EXPECT_TRUE(assets->get(key).has_value()) << key;
}

// Each slot holds an entry index; every index must appear exactly once, so the slots map the keys
// onto the entries one to one.
TEST(EmbeddedAssets, PerfectHashGivesEachKeyItsOwnSlot) {
  webview::AssetTable table = embedded::asset_table();
  ASSERT_EQ(table.assets.slots.size(), std::size(kKeys));
  std::vector<bool> seen(table.assets.slots.size());
  for (uint32_t index : table.assets.slots) {
    ASSERT_LT(index, seen.size());
    EXPECT_FALSE(seen[index]);
    seen[index] = true;
  }
  for (std::string_view key : kKeys) EXPECT_EQ(table.assets.find(key)->key, key);
  // Exactly one page entry, for "/index.html", and it adds no hashes of its own.
  ASSERT_EQ(table.pages.entries.size(), 1u);
  EXPECT_EQ(table.pages.entries[0].key, "/index.html");
  EXPECT_TRUE(table.pages.entries[0].hashes.empty());
}

// A default-constructed map has no displacements, and find must then return nullptr for any key,
// the empty one included.
TEST(EmbeddedAssets, AMapWithoutDisplacementsFindsNothing) {
  webview::StaticMap<webview::EmbeddedAsset> empty;
  EXPECT_EQ(empty.find("/index.html"), nullptr);
  EXPECT_EQ(empty.find(""), nullptr);
}

// The real table with its streams swapped for damaged copies.
struct DamagedTable {
  // Holds the damaged copies that the entries below pair with the original keys.
  std::vector<std::vector<uint8_t>> streams;
  std::vector<webview::EmbeddedAsset> entries;
  webview::AssetTable table;

  template <class Damage>
  explicit DamagedTable(Damage damage) : table(embedded::asset_table()) {
    for (const auto& entry : table.assets.entries) {
      streams.emplace_back(entry.data.begin(), entry.data.end());
      damage(streams.back());
    }
    for (size_t i = 0; i < streams.size(); ++i)
      entries.push_back({table.assets.entries[i].key, streams[i]});
    // Swaps the table's entries for the ones built from the damaged streams.
    table.assets.entries = entries;
  }
};

// Each damage is applied to every stream, and every key must then decode to nothing, including
// streams with extra bytes after them or a second stream behind.
TEST(EmbeddedAssets, DamagedStreamsGiveNothing) {
  struct Case {
    const char* name;
    void (*damage)(std::vector<uint8_t>&);
  };
  const Case cases[] = {
      {"cut after the first byte", [](std::vector<uint8_t>& s) { s.resize(1); }},
      {"cut in the middle", [](std::vector<uint8_t>& s) { s.resize(s.size() / 2); }},
      {"last byte missing", [](std::vector<uint8_t>& s) { s.pop_back(); }},
      {"empty", [](std::vector<uint8_t>& s) { s.clear(); }},
      {"trailing byte", [](std::vector<uint8_t>& s) { s.push_back(0); }},
      {"a second stream behind",
       [](std::vector<uint8_t>& s) { s.insert(s.end(), s.begin(), s.end()); }},
      {"all ones", [](std::vector<uint8_t>& s) { std::fill(s.begin(), s.end(), uint8_t{0xff}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DamagedTable damaged(c.damage);
    EmbeddedAssets assets(damaged.table);
    for (std::string_view key : kKeys) EXPECT_FALSE(assets.get(key).has_value()) << key;
  }
}

// Every proper prefix of the page's stream, lengths 0 up to one byte short, must fail to decode.
TEST(EmbeddedAssets, EveryTruncationGivesNothing) {
  auto table = embedded::asset_table();
  const auto* page = table.assets.find("/index.html");
  ASSERT_NE(page, nullptr);
  for (size_t length = 0; length < page->data.size(); ++length) {
    EXPECT_FALSE(webview::brotli_decode(page->data.first(length)).has_value()) << length;
  }
}

TEST(WindowIcon, IsTheMarkAt32PixelsRgba) {
  auto icon = lumvane::default_window_icon();
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 × 32 pixels at 4 bytes each gives 4096 bytes.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  auto pixel = [&](int x, int y) {
    // Row-major offset (y × 32 + x) × 4; pixel (16, 2) starts at (64 + 16) × 4 = 320.
    const uint8_t* p = &icon.rgba[static_cast<size_t>((y * 32 + x) * 4)];
    return std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(pixel(16, 2), (std::array<uint8_t, 4>{0xd6, 0x2b, 0x15, 0xff}));   // the red square
  EXPECT_EQ(pixel(11, 14), (std::array<uint8_t, 4>{0xff, 0xff, 0xff, 0xff}));  // the "L"
  // Only the alpha byte is checked, and 0 there means fully transparent.
  EXPECT_EQ(pixel(0, 0)[3], 0);                                                // a rounded corner
  // The context refers to the static data rather than copying it.
  EXPECT_EQ(icon.rgba.data(), embedded::window_icon_rgba().data());
}

}  // namespace
