/*
 * Serves the page's embedded assets. Assets sit brotli-compressed in a static table and are
 * decoded whole on each get. serve_asset maps a request URL to a key, tries fallback keys and
 * picks a content type from the path or by sniffing the body. For an HTML page it rewrites the
 * configured Content-Security-Policy: nonce placeholders in the body become fresh random numbers,
 * which are added to script-src and style-src together with the table's hashes. The policy is
 * parsed into directives and written back in a normalised form.
 */
#include "platform/webview/serve.h"

#include <brotli/decode.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/base/utf8.h"
#include "platform/url/percent.h"

namespace webview {

// ------------------------------------------------------------ asset table

std::optional<std::vector<uint8_t>> brotli_decode(std::span<const uint8_t> stream) {
  constexpr size_t kBufferSize = 4096;
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  // A decoder that cannot be created gives nullopt, as corrupt data does.
  if (!decoder) return std::nullopt;

  std::vector<uint8_t> out;
  out.reserve(stream.size());
  uint8_t buffer[kBufferSize];
  size_t consumed = 0;
  while (true) {
    // The stream is static data: the decoder reads it in windows of the
    // buffer size, without a copy.
    size_t available_in = std::min(kBufferSize, stream.size() - consumed);
    const uint8_t* next_in = stream.data() + consumed;
    size_t available_out = kBufferSize;
    uint8_t* next_out = buffer;
    BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // The decoder moves next_in past what it read, so the pointer difference gives the total
    // consumed so far.
    consumed = static_cast<size_t>(next_in - stream.data());
    // The bytes written in this round lie between buffer and next_out.
    out.insert(out.end(), buffer, next_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes behind the end of the stream mean the data is not what the
        // build stored.
        if (consumed != stream.size()) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // Asking for more input after all of it was consumed means the stream ended early.
        if (consumed == stream.size()) return std::nullopt;  // cut short
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        // The buffer is full: loop again with an empty buffer and the same input position.
        break;
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

std::optional<std::vector<uint8_t>> EmbeddedAssets::get(std::string_view key) const {
  const EmbeddedAsset* asset = table_.assets.find(key);
  if (!asset) return std::nullopt;
  // Each get decodes the asset anew. A missing key and a failed decode both give nullopt, so
  // serve_asset treats a corrupt asset like a missing one.
  return brotli_decode(asset->data);
}

// Gives the compressed bytes as stored, not decoded ones.
std::vector<std::pair<std::string_view, std::span<const uint8_t>>> EmbeddedAssets::iter() const {
  std::vector<std::pair<std::string_view, std::span<const uint8_t>>> all;
  all.reserve(table_.assets.entries.size());
  for (const auto& asset : table_.assets.entries) all.emplace_back(asset.key, asset.data);
  return all;
}

std::vector<CspHash> EmbeddedAssets::csp_hashes(std::string_view html_key) const {
  // The global hashes come first, then the page's own hashes.
  std::vector<CspHash> hashes(table_.global_hashes.begin(), table_.global_hashes.end());
  if (const PageHashes* page = table_.pages.find(html_key)) {
    hashes.insert(hashes.end(), page->hashes.begin(), page->hashes.end());
  }
  return hashes;
}

// ----------------------------------------------------------------- serving

namespace {

// UTF-8 decode with replacement: each maximal ill-formed subpart becomes one
// U+FFFD, as the Encoding Standard's decoder does.
std::string utf8_lossy(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    uint8_t b = static_cast<uint8_t>(in[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    size_t needed = 0;
    uint32_t cp = 0;
    // lower and upper bound only the first continuation byte; the loop resets them to 80..BF after
    // it. E0 requires A0 or above and F0 requires 90 or above, which refuses overlong forms; ED
    // caps at 9F, which refuses surrogates; F4 caps at 8F, which keeps code points at or below
    // U+10FFFF.
    uint8_t lower = 0x80, upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      needed = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;
      needed = 2;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
      needed = 3;
      cp = b & 0x07;
    } else {
      base::append_utf8(out, 0xFFFD);
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool bad = false;
    for (size_t k = 0; k < needed; ++k, ++j) {
      if (j >= in.size()) {
        bad = true;
        break;
      }
      uint8_t c = static_cast<uint8_t>(in[j]);
      if (c < lower || c > upper) {
        bad = true;
        break;
      }
      lower = 0x80;
      upper = 0xBF;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (bad) {
      base::append_utf8(out, 0xFFFD);
      // Example: E2 82 41. E2 needs two continuation bytes; 82 is accepted and 41 fails, so one
      // U+FFFD covers E2 82 and decoding resumes at 41, which gives "A".
      i = j;  // the offending byte starts the next sequence
      continue;
    }
    base::append_utf8(out, cp);
    i = j;
  }
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // Only ASCII letters are folded; other bytes must match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> directives;
  size_t start = 0;
  // Splits on ';'. Empty or whitespace-only parts give no directive, so "a x; ;b" yields two
  // directives.
  while (start <= policy.size()) {
    size_t end = policy.find(';', start);
    std::string_view part =
        policy.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    Directive directive;
    size_t i = 0;
    while (i < part.size()) {
      while (i < part.size() && is_space(part[i])) ++i;
      size_t token_start = i;
      while (i < part.size() && !is_space(part[i])) ++i;
      if (i > token_start) {
        std::string token(part.substr(token_start, i - token_start));
        // The first token is the name and the rest are sources, each kept as written.
        if (directive.name.empty()) {
          directive.name = std::move(token);
        } else {
          directive.sources.push_back(std::move(token));
        }
      }
    }
    if (!directive.name.empty()) directives.push_back(std::move(directive));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return directives;
}

// The output is normalised: "script-src  'self';;img-src x" becomes "script-src 'self'; img-src
// x".
std::string serialize_policy(const std::vector<Directive>& directives) {
  std::string out;
  for (const auto& directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive.name;
    for (const auto& source : directive.sources) {
      out += ' ';
      out += source;
    }
  }
  return out;
}

uint64_t random_u64() {
  uint64_t value = 0;
  auto* bytes = reinterpret_cast<uint8_t*>(&value);
  size_t filled = 0;
  // getrandom may return fewer bytes than asked, so the loop runs until all eight are filled;
  // EINTR is retried.
  while (filled < sizeof value) {
    ssize_t got = getrandom(bytes + filled, sizeof value - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // A nonce that a page could predict would defeat it.
      base::fatal("no random source for a page nonce");
    }
    filled += static_cast<size_t>(got);
  }
  return value;
}

// Replaces every placeholder in the page with a fresh number; returns them.
std::vector<uint64_t> replace_nonces(std::vector<uint8_t>& body, std::string_view placeholder) {
  std::vector<uint64_t> nonces;
  std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  // A body without the placeholder is left as it is, with no copy.
  if (text.find(placeholder) == std::string_view::npos) return nonces;
  std::vector<uint8_t> out;
  out.reserve(body.size());
  size_t start = 0;
  while (true) {
    size_t at = text.find(placeholder, start);
    size_t end = at == std::string_view::npos ? text.size() : at;
    // Copies the text up to the next match, or the tail after the last match.
    out.insert(out.end(), body.begin() + static_cast<ptrdiff_t>(start),
               body.begin() + static_cast<ptrdiff_t>(end));
    if (at == std::string_view::npos) break;
    uint64_t nonce = random_u64();
    // The decimal digits replace the placeholder, so nonce 42 puts "42" in the page and 'nonce-42'
    // in the policy later.
    std::string digits = std::to_string(nonce);
    out.insert(out.end(), digits.begin(), digits.end());
    nonces.push_back(nonce);
    // The search resumes after the placeholder in the original text, so inserted digits are never
    // matched again.
    start = at + placeholder.size();
  }
  body = std::move(out);
  return nonces;
}

void extend_directive(std::vector<Directive>& directives, std::string_view name,
                      const std::vector<uint64_t>& nonces, const std::vector<CspHash>& hashes,
                      CspHash::Kind kind) {
  bool any_hash =
      std::any_of(hashes.begin(), hashes.end(), [&](const CspHash& h) { return h.kind == kind; });
  // With nothing to add, the policy stays as written, even if it has no such directive.
  if (nonces.empty() && !any_hash) return;
  // The first occurrence of a directive is the one a browser enforces.
  auto it = std::find_if(directives.begin(), directives.end(),
                         [&](const Directive& d) { return iequals(d.name, name); });
  if (it == directives.end()) {
    // An absent directive is appended and then filled like an existing one.
    directives.push_back(Directive{std::string(name), {}});
    it = directives.end() - 1;
  }
  // 'self' is added at the front only when the list does not already hold it.
  if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end()) {
    it->sources.insert(it->sources.begin(), "'self'");
  }
  for (uint64_t nonce : nonces) it->sources.push_back("'nonce-" + std::to_string(nonce) + "'");
  for (const auto& hash : hashes) {
    if (hash.kind == kind) it->sources.emplace_back(hash.source);
  }
}

std::string_view extension_of(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  // "a." and "README" give no extension, and "archive.tar.gz" gives "gz". Dots in directory names
  // are ignored because only the last segment is searched.
  if (dot == std::string_view::npos || dot + 1 == name.size()) return {};
  return name.substr(dot + 1);
}

std::string key_for(std::string_view path) {
  // Table keys start with "/"; a path that already does is kept as it is.
  if (!path.empty() && path.front() == '/') return std::string(path);
  std::string key = "/";
  key += path;
  return key;
}

}  // namespace

std::string percent_decode_lossy(std::string_view text) {
  // Percent-decoding can produce invalid UTF-8, as "%FF" does, which then becomes U+FFFD.
  return utf8_lossy(url::percent_decode(text));
}

std::string_view mime_type_for_path(std::string_view path) {
  struct Mapping {
    std::string_view extension, mime;
  };
  static constexpr Mapping kTypes[] = {
      {"html", "text/html"},        {"htm", "text/html"},
      {"js", "text/javascript"},    {"mjs", "text/javascript"},
      {"css", "text/css"},          {"json", "application/json"},
      {"map", "application/json"},  {"txt", "text/plain"},
      {"csv", "text/csv"},          {"xml", "application/xml"},
      {"svg", "image/svg+xml"},     {"png", "image/png"},
      {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},         {"webp", "image/webp"},
      {"avif", "image/avif"},       {"ico", "image/vnd.microsoft.icon"},
      {"woff", "font/woff"},        {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},          {"otf", "font/otf"},
      {"wasm", "application/wasm"}, {"pdf", "application/pdf"},
      {"mp4", "video/mp4"},         {"webm", "video/webm"},
      {"mp3", "audio/mpeg"},        {"wav", "audio/wav"},
  };
  std::string_view extension = extension_of(path);
  if (extension.empty()) return {};
  for (const auto& mapping : kTypes) {
    // The comparison ignores case, so "LOGO.PNG" gives image/png.
    if (iequals(mapping.extension, extension)) return mapping.mime;
  }
  return {};
}

std::string_view sniff_mime_type(std::span<const uint8_t> body) {
  std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  auto starts = [&](std::string_view magic) { return text.substr(0, magic.size()) == magic; };
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  if (starts("\xFF\xD8\xFF")) return "image/jpeg";
  // The RIFF check also needs the WEBP tag at offset 8, so other RIFF files fall through.
  if (starts("RIFF") && text.size() >= 12 && text.substr(8, 4) == "WEBP") return "image/webp";
  if (starts(std::string_view("\0\0\1\0", 4))) return "image/vnd.microsoft.icon";
  if (starts("%PDF-")) return "application/pdf";
  if (starts(std::string_view("\0asm", 4))) return "application/wasm";
  if (starts("wOFF")) return "font/woff";
  if (starts("wOF2")) return "font/woff2";

  size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  std::string_view rest = text.substr(i);
  auto starts_ci = [&](std::string_view word) {
    return rest.size() >= word.size() && iequals(rest.substr(0, word.size()), word);
  };
  if (starts_ci("<!doctype html") || starts_ci("<html")) return "text/html";
  if (starts_ci("<svg")) return "image/svg+xml";

  for (char c : text) {
    auto b = static_cast<uint8_t>(c);
    // Any control byte other than whitespace and ESC marks the body as binary. An empty body is
    // text/plain.
    if (b < 0x20 && !is_space(c) && b != 0x1B) return "application/octet-stream";
  }
  return "text/plain";
}

AssetResponse serve_asset(std::string_view request_url, const AssetProvider& assets,
                          const Config& config, std::string_view origin) {
  // 1. The path after the origin, cut at the query or the fragment.
  std::string_view raw;
  // A URL that does not begin with the origin leaves raw empty, so the front page is served.
  if (request_url.substr(0, origin.size()) == origin) raw = request_url.substr(origin.size());
  raw = raw.substr(0, raw.find_first_of("?#"));

  // 2. Normalise: one trailing "/", percent-decoding, the front page for "".
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string path = percent_decode_lossy(raw);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  // 3. The key itself, then the fallbacks.
  std::string served_key;
  std::optional<std::vector<uint8_t>> found;
  // Example: "/docs" tries "/docs", "/docs.html", "/docs/index.html" and then "/index.html", so an
  // unknown path gets the front page.
  for (std::string candidate : {key_for(path), key_for(path + ".html"),
                                key_for(path + "/index.html"), std::string("/index.html")}) {
    found = assets.get(candidate);
    if (found) {
      served_key = std::move(candidate);
      break;
    }
  }

  AssetResponse response;
  if (!found) {
    // 4. Not even the front page decodes.
    response.status = 500;
    std::string_view message = "asset not found: index.html";
    response.body.assign(message.begin(), message.end());
  } else {
    response.body = std::move(*found);
  }

  // 6. Content type from the requested path, not from the key that served.
  std::string_view mime = mime_type_for_path(path);
  if (mime.empty()) mime = sniff_mime_type(response.body);
  response.headers.emplace_back("Content-Type", std::string(mime));
  // The header echoes the origin passed in.
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));

  // 5. The page's policy, extended with this response's nonces and the hashes
  // of every script the table carries.
  bool is_page = found && served_key.ends_with(".html");
  if (is_page && config.security.csp) {
    if (config.security.dangerous_disable_asset_csp_modification) {
      // The policy is sent as configured, and the nonce placeholders stay in the body unreplaced.
      response.headers.emplace_back("Content-Security-Policy", *config.security.csp);
    } else {
      std::vector<Directive> directives = parse_policy(*config.security.csp);
      std::vector<CspHash> hashes = assets.csp_hashes(served_key);
      // Script placeholders are replaced before style ones, and each occurrence gets its own
      // nonce.
      std::vector<uint64_t> script_nonces = replace_nonces(response.body, kScriptNoncePlaceholder);
      std::vector<uint64_t> style_nonces = replace_nonces(response.body, kStyleNoncePlaceholder);
      extend_directive(directives, "script-src", script_nonces, hashes, CspHash::Kind::Script);
      extend_directive(directives, "style-src", style_nonces, hashes, CspHash::Kind::Style);
      response.headers.emplace_back("Content-Security-Policy", serialize_policy(directives));
    }
  }
  return response;
}

}  // namespace webview
