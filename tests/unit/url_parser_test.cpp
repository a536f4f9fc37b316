// The URL parser against the Web Platform Tests' URL data, plus the cases that
// data leaves out (ill-formed UTF-8, origins of blob URLs, offsets after "/.").
// Hosts and IDNA have their own data, in url_host_test.cpp.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "platform/url/url.h"
#include "tests/unit/support/wpt_data.h"

namespace {

using nlohmann::json;

std::string describe(const json& entry) {
  std::string s = "input " + entry["input"].dump();
  if (entry.contains("base") && !entry["base"].is_null()) s += " base " + entry["base"].dump();
  return s;
}

TEST(UrlWpt, EveryUrlTestDataEntry) {
  const json data = test::load_wpt("urltestdata.json");
  int checked = 0;
  for (const json& entry : data) {
    if (!entry.is_object()) continue;  // comment strings
    const std::string input = entry["input"].get<std::string>();
    SCOPED_TRACE(describe(entry));
    ++checked;
    std::optional<url::Url> base;
    if (entry.contains("base") && !entry["base"].is_null()) {
      auto b = url::Url::parse(entry["base"].get<std::string>());
      ASSERT_TRUE(b.ok()) << "base must parse";
      base = std::move(*b);
    }
    auto r = url::Url::parse(input, base ? &*base : nullptr);
    if (entry.value("failure", false)) {
      if (r.ok()) ADD_FAILURE() << "parsed as " << r->href();
      // These fail only for want of a base: with one of the named kind they parse.
      const std::string relative_to = entry.value("relativeTo", "");
      if (!relative_to.empty()) {
        const bool https = input.rfind("https:", 0) == 0;
        EXPECT_TRUE(
            url::Url::parse(input, https ? "https://example.org/d/f" : "http://example.org/d/f")
                .ok());
        if (relative_to == "any-base") {
          EXPECT_TRUE(url::Url::parse(input, "sc:opaque").ok());
        }
      }
      continue;
    }
    if (!r.ok()) {
      ADD_FAILURE() << r.error();
      continue;
    }
    const url::Url& u = *r;
    EXPECT_EQ(u.href(), entry["href"].get<std::string>());
    EXPECT_EQ(u.protocol(), entry["protocol"].get<std::string>());
    EXPECT_EQ(u.username(), entry["username"].get<std::string>());
    EXPECT_EQ(u.password(), entry["password"].get<std::string>());
    EXPECT_EQ(u.host(), entry["host"].get<std::string>());
    EXPECT_EQ(u.hostname(), entry["hostname"].get<std::string>());
    EXPECT_EQ(u.port() ? std::to_string(*u.port()) : "", entry["port"].get<std::string>());
    EXPECT_EQ(u.pathname(), entry["pathname"].get<std::string>());
    EXPECT_EQ(u.search(), entry["search"].get<std::string>());
    EXPECT_EQ(u.hash(), entry["hash"].get<std::string>());
    if (entry.contains("origin")) {
      EXPECT_EQ(u.origin().serialize(), entry["origin"].get<std::string>());
    }
    // The serialization parses back to itself.
    auto again = url::Url::parse(u.href());
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again->href(), u.href());
  }
  EXPECT_GT(checked, 800);  // the file was found and read
}

TEST(Url, IllFormedUtf8BecomesReplacementCharacter) {
  struct Case {
    std::string input, href;
  };
  const Case cases[] = {
      {"http://h/a\xFF"
       "b",
       "http://h/a%EF%BF%BDb"},
      {"http://h/?\xC3", "http://h/?%EF%BF%BD"},
      {"http://h/#\xED\xA0\x80", "http://h/#%EF%BF%BD%EF%BF%BD%EF%BF%BD"},  // encoded surrogate
      {"sc:\xC0\xAF", "sc:%EF%BF%BD%EF%BF%BD"},                             // overlong '/'
  };
  for (const Case& c : cases) {
    auto r = url::Url::parse(c.input);
    ASSERT_TRUE(r.ok()) << c.href;
    EXPECT_EQ(r->href(), c.href);
  }
  // A host that is not UTF-8 is not a domain.
  EXPECT_FALSE(url::Url::parse("http://a\xFF.com/").ok());
  EXPECT_FALSE(url::Url::parse("http://a%FF.com/").ok());
}

TEST(Url, FailuresAreValuesWithAReason) {
  for (const char* input : {"", "http://", "http://a:99999/", "http://[::1/", "//x"}) {
    auto r = url::Url::parse(input);
    EXPECT_FALSE(r.ok()) << input;
    if (!r.ok()) {
      EXPECT_FALSE(r.error().empty());
    }
  }
  EXPECT_FALSE(url::Url::parse("x", "not a base").ok());
}

TEST(Url, ComponentsAfterDotSlashPrefix) {
  auto r = url::Url::parse("web+demo:/.//not-a-host/?q#f");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->href(), "web+demo:/.//not-a-host/?q#f");
  EXPECT_EQ(r->pathname(), "//not-a-host/");
  EXPECT_EQ(r->query(), "q");
  EXPECT_EQ(r->fragment(), "f");
  EXPECT_FALSE(r->has_host());
  // As a base, the prefix is not copied into the path.
  auto rel = url::Url::parse("x", &*r);
  ASSERT_TRUE(rel.ok());
  EXPECT_EQ(rel->href(), "web+demo:/.//not-a-host/x");
  EXPECT_EQ(rel->pathname(), "//not-a-host/x");
}

TEST(Url, QueryAndFragmentPresenceIsKeptApartFromEmptiness) {
  auto r = url::Url::parse("https://h/p?#");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->has_query());
  EXPECT_TRUE(r->has_fragment());
  EXPECT_EQ(r->search(), "");
  EXPECT_EQ(r->hash(), "");
  auto plain = url::Url::parse("https://h/p");
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(plain->has_query());
  EXPECT_FALSE(plain->has_fragment());
}

// A path, an authority and a host are written whole when nothing in them
// needs more, else piece by piece; the cases sit on both sides of that line.
TEST(Url, WholeAndPieceByPieceComponents) {
  struct Case {
    const char* input;
    const char* base;
    const char* href;  // "" for failure
  };
  const Case cases[] = {
      // paths: dots inside segments, segments that only start like dot segments
      {"https://h/a.b/c.d.html", nullptr, "https://h/a.b/c.d.html"},
      {"https://h/.well-known/x", nullptr, "https://h/.well-known/x"},
      {"https://h/a/..b/c.", nullptr, "https://h/a/..b/c."},
      {"https://h/a/./b/../c/.", nullptr, "https://h/a/c/"},
      {"https://h/a/%2E%2e/b", nullptr, "https://h/b"},
      {"https://h/a/%2e.x/%2f%", nullptr, "https://h/a/%2e.x/%2f%"},
      {"https://h/a b/\xC3\xA9{}|", nullptr, "https://h/a%20b/%C3%A9%7B%7D|"},
      {"https://h/a\\b?q\\", nullptr, "https://h/a/b?q\\"},
      {"sc://h/a\\b/./c", nullptr, "sc://h/a\\b/c"},
      {"https://h?q", nullptr, "https://h/?q"},
      {"https://h#f?", nullptr, "https://h/#f?"},
      {"x y/./z", "https://h/a/b", "https://h/a/x%20y/z"},
      {"x.y", "https://h/a/b?q", "https://h/a/x.y"},
      // authorities: userinfo, ports, brackets
      {"https://User:Pa:ss@Host.Example:8080/", nullptr, "https://User:Pa%3Ass@host.example:8080/"},
      {"https://a@b@c/", nullptr, "https://a%40b@c/"},
      {"https://u@h:@/", nullptr, ""},
      {"https://h:/p", nullptr, "https://h/p"},
      {"https://h:443/p", nullptr, "https://h/p"},
      {"https://h:8a/", nullptr, ""},
      {"https://[::1]:443/", nullptr, "https://[::1]/"},
      {"https://[::1]:8080/", nullptr, "https://[::1]:8080/"},
      {"https://a]b/", nullptr, ""},
      // hosts: case, trailing dot, numbers, what the full road must refuse
      {"https://EXAMPLE.Com./", nullptr, "https://example.com./"},
      {"https://www.example.co.uk/", nullptr, "https://www.example.co.uk/"},
      {"https://0x7f.1/", nullptr, "https://127.0.0.1/"},
      {"https://a.b.123/", nullptr, ""},
      {"https://a.b.c1/", nullptr, "https://a.b.c1/"},
      {"https://ex%41mple.com/", nullptr, "https://example.com/"},
      {"https://a<b/", nullptr, ""},
  };
  for (const Case& c : cases) {
    auto r = c.base ? url::Url::parse(c.input, c.base) : url::Url::parse(c.input);
    if (*c.href == '\0') {
      EXPECT_FALSE(r.ok()) << c.input << " parsed as " << r->href();
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.input << ": " << r.error();
    EXPECT_EQ(r->href(), c.href) << c.input;
  }
}

TEST(UrlOrigin, TuplesOpaqueAndBlob) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"https://h/x", "https://h:443/y?q#f", true},
      {"https://h/", "https://H./", false},
      {"https://h/", "http://h:443/", false},
      {"http://1.2.3.4/", "http://0x01020304/", true},
      {"http://[::1]/", "http://[0:0::1]:80/", true},
      {"blob:https://h/uuid", "https://h/", true},
      {"blob:blob:https://h/uuid", "https://h/", false},  // inner URL is blob, not http(s)
      {"blob:ftp://h/uuid", "ftp://h/", false},
      {"blob:not a url", "blob:not a url", false},
      {"data:,x", "data:,x", false},  // opaque equals nothing, not even itself
      {"file:///a", "file:///a", false},
      {"sc://h/", "sc://h/", false},
      {"http://h:8080/", "http://h:8080/x", true},
      {"http://h:8080/", "http://h/", false},
      {"ws://h/", "http://h/", false},
  };
  for (const Case& c : cases) {
    auto a = url::Url::parse(c.a);
    auto b = url::Url::parse(c.b);
    ASSERT_TRUE(a.ok() && b.ok()) << c.a << " " << c.b;
    EXPECT_EQ(a->origin() == b->origin(), c.same) << c.a << " vs " << c.b;
    // The in-place comparison answers alike, both ways round.
    EXPECT_EQ(a->same_origin(*b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(b->same_origin(*a), c.same) << c.b << " vs " << c.a;
  }
  auto ip = url::Url::parse("http://[::1]:8080/");
  ASSERT_TRUE(ip.ok());
  const url::Origin o = ip->origin();
  EXPECT_EQ(o.host_kind, url::HostKind::Ipv6);
  EXPECT_EQ(o.port, 8080);
  EXPECT_EQ(o.serialize(), "http://[::1]:8080");
  EXPECT_EQ(url::Url::parse("https://h")->origin().port, 443);
}

}  // namespace
