/*
 * Tests serve_asset, which turns a request URL under the origin into a body, a status and headers,
 * over two providers: the app's embedded launcher files and a small in-memory table. The tests pin
 * the path rules (query and fragment dropped, percent decoding, ".html" and "/index.html"
 * fallbacks, the front page for anything unknown or malformed) and the Content-Security-Policy
 * built from the configured policy plus each page's hashes and fresh nonces. They also cover the
 * helpers percent_decode_lossy, mime_type_for_path and sniff_mime_type. parse_policy splits a
 * policy header back into directives, so sources are compared rather than raw strings.
 */
#include "platform/webview/serve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>

#include "src/context/context.h"
#include "tests/unit/support/launcher_file.h"

namespace {

using test::launcher_file;
using webview::AssetResponse;
using webview::CspHash;

constexpr std::string_view kOrigin = "lumvane://localhost";

// Copies the response bytes into a string so bodies can be compared with == and printed.
std::string body(const AssetResponse& r) { return std::string(r.body.begin(), r.body.end()); }

// Returns the first header whose name matches exactly, case included, or nullopt, so a missing
// header differs from an empty one.
std::optional<std::string> header(const AssetResponse& r, std::string_view name) {
  for (const auto& [key, value] : r.headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// Directive name -> sources, and the names in the order written.
struct Policy {
  // A directive named twice keeps only its last sources here, but appears twice in names.
  std::map<std::string, std::vector<std::string>> directives;
  std::vector<std::string> names;
};

// Expects the form the served header uses: parts split on "; " and sources on single spaces. For
// example "a b; c" gives names {a, c}, with a mapped to {b} and c to no sources.
Policy parse_policy(const std::string& text) {
  Policy policy;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("; ", start);
    std::string part =
        text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::vector<std::string> tokens;
    size_t i = 0;
    while (i < part.size()) {
      size_t space = part.find(' ', i);
      tokens.push_back(part.substr(i, space == std::string::npos ? std::string::npos : space - i));
      if (space == std::string::npos) break;
      i = space + 1;
    }
    // The first token of each part is the directive name and the rest are its sources, kept in
    // written order.
    policy.names.push_back(tokens[0]);
    policy.directives[tokens[0]] = std::vector<std::string>(tokens.begin() + 1, tokens.end());
    if (end == std::string::npos) break;
    // Skips both characters of the "; " separator.
    start = end + 2;
  }
  return policy;
}

// Serves the app's real embedded assets with its real config, so these tests follow the launcher
// files and policy that ship.
class LauncherServing : public testing::Test {
 protected:
  std::unique_ptr<webview::AssetProvider> assets_ = lumvane::embedded_assets();
  webview::Config config_ = lumvane::app_config();

  // kOrigin is both the URL prefix and the origin argument, so every request here is same-origin.
  AssetResponse serve(std::string_view path) {
    return webview::serve_asset(std::string(kOrigin) + std::string(path), *assets_, config_,
                                kOrigin);
  }
};

TEST_F(LauncherServing, PathsServeTheirFiles) {
  struct Case {
    std::string_view request;  // after the origin
    std::string_view file;     // the key whose file is served
    std::string_view content_type;
  };
  // After the known files, rows show the fallback: an unmatched path gets the front page's bytes,
  // but its Content-Type comes from the requested extension, or from sniffing when there is none.
  // So "/missing.png" is typed image/png while holding HTML. Lookup is case-sensitive, and only
  // one trailing "/" is removed.
  const Case cases[] = {
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"index.html", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/index.html?from=menu", "/index.html", "text/html"},
      {"/index.html#top", "/index.html", "text/html"},
      {"/?x#y", "/index.html", "text/html"},
      {"/index", "/index.html", "text/html"},  // ".html" appended
      {"/launcher.js", "/launcher.js", "text/javascript"},
      {"/launcher.js/", "/launcher.js", "text/javascript"},  // one trailing "/" goes
      {"/l%61uncher.js", "/launcher.js", "text/javascript"},
      {"/launcher%2Ejs", "/launcher.js", "text/javascript"},
      {"/style.css", "/style.css", "text/css"},
      {"/style.css?v=2", "/style.css", "text/css"},
      {"/mobile-files.js", "/mobile-files.js", "text/javascript"},
      // Not in the table: the front page, typed by the path that was asked for.
      {"/Index.html", "/index.html", "text/html"},
      {"/LAUNCHER.JS", "/index.html", "text/javascript"},
      {"/missing", "/index.html", "text/html"},  // no extension: sniffed
      {"/missing.png", "/index.html", "image/png"},
      {"/launcher.js//", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.request));
    AssetResponse r = serve(c.request);
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(body(r) == launcher_file(c.file));
    EXPECT_EQ(header(r, "Content-Type"), std::string(c.content_type));
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), std::string(kOrigin));
    // The policy header goes with the front page's bytes, whatever path was asked for.
    EXPECT_EQ(header(r, "Content-Security-Policy").has_value(), c.file == "/index.html");
  }
}

// Traversal, bad or NUL escapes, backslashes, empty segments and very long paths all get the front
// page with its policy, a 200 status, and never another file.
TEST_F(LauncherServing, BadPathsEndAtTheLauncherPage) {
  // 1 << 20 gives 1,048,576 letters after the slash; huge_escapes is 100,000 "%ff" triples, each
  // decoding to an invalid byte.
  const std::string huge = "/" + std::string(1 << 20, 'a');
  const std::string huge_escapes = [] {
    std::string s = "/";
    for (int i = 0; i < 100000; ++i) s += "%ff";
    return s;
  }();
  // The NUL entry is built with an explicit length of 12, so the string really holds the NUL.
  const std::string cases[] = {
      "/..",
      "/../index.html",
      "/../../etc/passwd",
      "/%2e%2e/%2e%2e/etc/passwd",
      "/%00",
      "/index.html%00",
      "/%ff%fe",
      "/%c0%af",
      "/%",
      "/%4",
      "/%zz",
      "/\\index.html",
      std::string("/index.html\0", 12),
      "//",
      "///index.html",
      huge,
      huge_escapes,
  };
  for (const auto& path : cases) {
    SCOPED_TRACE(path.substr(0, 40));
    AssetResponse r = serve(path);
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(body(r) == launcher_file("/index.html"));
    EXPECT_TRUE(header(r, "Content-Security-Policy").has_value());
  }
}

// The empty URL, another scheme, another host and an upper-case scheme all fall outside kOrigin,
// and each still gets the front page.
TEST_F(LauncherServing, AddressesOutsideTheOriginServeTheFrontPage) {
  for (std::string_view url : {"", "https://app.lumvane.example/launcher.js",
                               "lumvane://other/launcher.js", "LUMVANE://localhost/launcher.js"}) {
    SCOPED_TRACE(url);
    AssetResponse r = webview::serve_asset(url, *assets_, config_, kOrigin);
    EXPECT_TRUE(body(r) == launcher_file("/index.html"));
  }
}

// Compares the served policy with the configured one, directive by directive. Every configured
// directive keeps its sources, except script-src, which must be exactly 'self' followed by the
// page's two script hashes in provider order.
TEST_F(LauncherServing, LauncherPagePolicyListsBothScriptHashes) {
  AssetResponse r = serve("/index.html");
  auto csp = header(r, "Content-Security-Policy");
  ASSERT_TRUE(csp.has_value());
  Policy policy = parse_policy(*csp);
  Policy configured = parse_policy(*config_.security.csp);
  ASSERT_EQ(policy.directives.size(), 8u);
  auto hashes = assets_->csp_hashes("/index.html");
  ASSERT_EQ(hashes.size(), 2u);
  for (const auto& [name, sources] : configured.directives) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(policy.directives.count(name));
    if (name == "script-src") {
      EXPECT_EQ(policy.directives[name],
                (std::vector<std::string>{"'self'", std::string(hashes[0].source),
                                          std::string(hashes[1].source)}));
    } else {
      EXPECT_EQ(policy.directives[name], sources);
    }
  }
  // The bridge's scheme, which serves the bridge's one origin, and nothing else.
  EXPECT_EQ(policy.directives["connect-src"], (std::vector<std::string>{"ipc:"}));
  // No nonce placeholder in the page, so no nonce.
  EXPECT_EQ(csp->find("'nonce-"), std::string::npos);
}

// A table of plain files, for the serving rules the launcher folder does not show.
class PlainAssets : public webview::AssetProvider {
 public:
  std::map<std::string, std::string, std::less<>> files;
  std::vector<CspHash> hashes;

  void setup() override {}
  std::optional<std::vector<uint8_t>> get(std::string_view key) const override {
    auto it = files.find(key);
    if (it == files.end()) return std::nullopt;
    return std::vector<uint8_t>(it->second.begin(), it->second.end());
  }
  std::vector<std::pair<std::string_view, std::span<const uint8_t>>> iter() const override {
    return {};
  }
  std::vector<CspHash> csp_hashes(std::string_view) const override { return hashes; }
};

// Builds a default Config whose only set field is the policy; nullopt means no policy at all.
webview::Config config_with_csp(std::optional<std::string> csp) {
  webview::Config config;
  config.security.csp = std::move(csp);
  return config;
}

// Order of tries for a path: one trailing slash removed, the path itself, then with ".html", then
// with "/index.html", and last the front page. "/dir" shows ".html" wins over "/index.html".
// "/both" is served as stored, and only the HTML files here carry the policy.
TEST(Serving, FallbacksInOrder) {
  PlainAssets assets;
  assets.files = {{"/index.html", "front"},        {"/about.html", "about"},
                  {"/docs/index.html", "docs"},    {"/both", "plain"},
                  {"/both.html", "both-html"},     {"/dir.html", "dir-html"},
                  {"/dir/index.html", "dir-index"}};
  auto config = config_with_csp("default-src 'self'");
  struct Case {
    std::string_view path, served;
    bool policy;
  };
  const Case cases[] = {
      {"/about", "about", true},   {"/about/", "about", true},
      {"/docs", "docs", true},     {"/docs/", "docs", true},
      {"/both", "plain", false},   {"/dir", "dir-html", true},  // ".html" before "/index.html"
      {"/nowhere", "front", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    AssetResponse r =
        webview::serve_asset(std::string(kOrigin) + std::string(c.path), assets, config, kOrigin);
    EXPECT_EQ(body(r), c.served);
    EXPECT_EQ(header(r, "Content-Security-Policy").has_value(), c.policy);
  }
}

// With no "/index.html" there is nothing to fall back to: the response is a 500 with a non-empty
// body and no policy, yet it still has the origin header.
TEST(Serving, NoFrontPageIsAServerError) {
  PlainAssets assets;
  auto config = config_with_csp("default-src 'self'");
  AssetResponse r = webview::serve_asset("lumvane://localhost/x.css", assets, config, kOrigin);
  EXPECT_EQ(r.status, 500);
  EXPECT_FALSE(r.body.empty());
  EXPECT_FALSE(header(r, "Content-Security-Policy").has_value());
  EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), std::string(kOrigin));
}

// Each placeholder gets its own decimal nonce, so two script tags give two script nonces. In each
// directive the nonces follow the configured sources and come before the provider's hashes of the
// same kind.
TEST(Serving, NoncesReplacePlaceholdersAndJoinThePolicy) {
  PlainAssets assets;
  assets.files["/index.html"] =
      "<script nonce=\"{{script-nonce}}\">a()</script><script "
      "nonce=\"{{script-nonce}}\">b()</script>"
      "<style nonce=\"{{style-nonce}}\">p{}</style>";
  assets.hashes = {{CspHash::Kind::Script, "'sha256-script'"},
                   {CspHash::Kind::Style, "'sha256-style'"}};
  auto config =
      config_with_csp("default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'");
  AssetResponse r = webview::serve_asset("lumvane://localhost/", assets, config, kOrigin);

  std::smatch m;
  std::string page = body(r);
  // regex_match must cover the whole page, so nothing else in the body may change; \\d+ accepts
  // nonces of any length.
  ASSERT_TRUE(std::regex_match(
      page, m,
      std::regex("<script nonce=\"(\\d+)\">a\\(\\)</script><script nonce=\"(\\d+)\">"
                 "b\\(\\)</script><style nonce=\"(\\d+)\">p\\{\\}</style>")));
  std::string script1 = m[1], script2 = m[2], style = m[3];
  Policy policy = parse_policy(*header(r, "Content-Security-Policy"));
  EXPECT_EQ(policy.directives["script-src"],
            (std::vector<std::string>{"'self'", "'wasm-unsafe-eval'", "'nonce-" + script1 + "'",
                                      "'nonce-" + script2 + "'", "'sha256-script'"}));
  EXPECT_EQ(policy.directives["style-src"],
            (std::vector<std::string>{"'self'", "'nonce-" + style + "'", "'sha256-style'"}));
  EXPECT_EQ(policy.directives["default-src"], (std::vector<std::string>{"'self'"}));

  // Every response draws its own.
  AssetResponse again = webview::serve_asset("lumvane://localhost/", assets, config, kOrigin);
  // Two requests for the same page give different bodies, so nonces are drawn per response, not
  // fixed per page.
  EXPECT_NE(body(again), page);
}

// The loosely written config (double space, space before a trailing ";") comes back normalized.
// script-src is appended last, as 'self' plus the hash, because a script hash exists. No style-src
// is added, because nothing of that kind needs it.
TEST(Serving, MissingDirectivesAreAddedOnlyWhenSomethingGoesIn) {
  PlainAssets assets;
  assets.files["/index.html"] = "<p>page</p>";
  assets.hashes = {{CspHash::Kind::Script, "'sha256-a'"}};
  auto config = config_with_csp("default-src 'none';  img-src data: ;");
  AssetResponse r = webview::serve_asset("lumvane://localhost/index.html", assets, config, kOrigin);
  Policy policy = parse_policy(*header(r, "Content-Security-Policy"));
  EXPECT_EQ(policy.names, (std::vector<std::string>{"default-src", "img-src", "script-src"}));
  EXPECT_EQ(policy.directives["script-src"], (std::vector<std::string>{"'self'", "'sha256-a'"}));
  EXPECT_EQ(policy.directives["img-src"], (std::vector<std::string>{"data:"}));

  // A script-src without 'self' gets it; no style hash, no style-src.
  config = config_with_csp("script-src https://cdn.example");
  // A configured script-src without 'self' gets 'self' put first, ahead of its own sources, and
  // nothing else is added.
  r = webview::serve_asset("lumvane://localhost/index.html", assets, config, kOrigin);
  EXPECT_EQ(*header(r, "Content-Security-Policy"),
            "script-src 'self' https://cdn.example 'sha256-a'");
}

// With dangerous_disable_asset_csp_modification set, the configured policy passes through verbatim
// and placeholders stay unreplaced, even when hashes are available.
TEST(Serving, PolicyPassesUnchangedWhenModificationIsOff) {
  PlainAssets assets;
  assets.files["/index.html"] = "<script nonce=\"{{script-nonce}}\"></script>";
  assets.hashes = {{CspHash::Kind::Script, "'sha256-a'"}};
  auto config = config_with_csp("script-src 'self'");
  config.security.dangerous_disable_asset_csp_modification = true;
  AssetResponse r = webview::serve_asset("lumvane://localhost/", assets, config, kOrigin);
  EXPECT_EQ(header(r, "Content-Security-Policy"), "script-src 'self'");
  EXPECT_EQ(body(r), "<script nonce=\"{{script-nonce}}\"></script>");
}

// A default Config has no policy, so no header is sent even for an HTML page.
TEST(Serving, NoConfiguredPolicyNoHeader) {
  PlainAssets assets;
  assets.files["/index.html"] = "<p>page</p>";
  AssetResponse r =
      webview::serve_asset("lumvane://localhost/", assets, webview::Config{}, kOrigin);
  EXPECT_FALSE(header(r, "Content-Security-Policy").has_value());
}

// Bytes are decoded first, then invalid UTF-8 is replaced with U+FFFD. A cut but well-started
// sequence gives one replacement, while overlong, surrogate and above-U+10FFFF forms give one per
// byte. Malformed escapes such as "%", "%4" and "%zz" stay literal, and "%%41" keeps the first "%"
// and decodes the rest.
TEST(Serving, PercentDecodingReplacesInvalidUtf8) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"%41", "A"},
      {"a%2Fb", "a/b"},
      {"%e2%80%a6", "\xe2\x80\xa6"},  // "…"
      {"%ff", "\xef\xbf\xbd"},
      {"%e2%80", "\xef\xbf\xbd"},  // one replacement for a cut sequence
      {"%e2%80x", "\xef\xbf\xbdx"},
      {"%c0%af", "\xef\xbf\xbd\xef\xbf\xbd"},                                // overlong
      {"%ed%a0%80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},                 // surrogate
      {"%f4%90%80%80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // above U+10FFFF
      {"%f0%9f%98%80", "\xf0\x9f\x98\x80"},
      {"\xff", "\xef\xbf\xbd"},  // raw bytes too
      {"%00", std::string_view("\0", 1)},
      {"%", "%"},
      {"%4", "%4"},
      {"%zz", "%zz"},
      {"%%41", "%A"},
      {"100%", "100%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(webview::percent_decode_lossy(c.in), c.out);
  }
}

// mime_type_for_path reads only the last segment's extension, case-insensitively: "dir.d/file" and
// "file." give "". sniff_mime_type looks at the bytes: the PNG signature, HTML after leading
// spaces, then text, else octet-stream. Empty input counts as text/plain.
TEST(Serving, ContentTypes) {
  EXPECT_EQ(webview::mime_type_for_path("a/b.SVG"), "image/svg+xml");
  EXPECT_EQ(webview::mime_type_for_path("font.woff2"), "font/woff2");
  EXPECT_EQ(webview::mime_type_for_path("dir.d/file"), "");
  EXPECT_EQ(webview::mime_type_for_path("file."), "");
  auto sniff = [](std::string_view s) {
    return webview::sniff_mime_type(
        std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
  };
  EXPECT_EQ(sniff("\x89PNG\r\n\x1a\n...."), "image/png");
  EXPECT_EQ(sniff("  <!DOCTYPE html><p>"), "text/html");
  EXPECT_EQ(sniff("plain words\n"), "text/plain");
  EXPECT_EQ(sniff(std::string_view("\x01\x02\x03", 3)), "application/octet-stream");
  EXPECT_EQ(sniff(""), "text/plain");
}

}  // namespace
