// URL Pattern against the Web Platform Tests' data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/url/pattern.h"
#include "tests/unit/support/wpt_data.h"

namespace {

using nlohmann::json;

url::PatternInit to_init(const json& j) {
  url::PatternInit init;
  auto get = [&](const char* key, std::optional<std::string>& into) {
    if (j.contains(key)) into = j[key].get<std::string>();
  };
  get("protocol", init.protocol);
  get("username", init.username);
  get("password", init.password);
  get("hostname", init.hostname);
  get("port", init.port);
  get("pathname", init.pathname);
  get("search", init.search);
  get("hash", init.hash);
  get("baseURL", init.base_url);
  return init;
}

bool is_options(const json& j) { return j.is_object() && j.contains("ignoreCase"); }

constexpr const char* kComponents[] = {"protocol", "username", "password", "hostname",
                                       "port",     "pathname", "search",   "hash"};

// Every entry of urlpatterntestdata.json is run except two kinds, which test
// the script bindings' argument handling and have no form in this interface:
//  - a pattern made of an init object followed by a base URL string, or with
//    the options object before the base URL (the bindings throw);
//  - test() given an init object and a base URL string (the bindings throw).
// For the rest: construction fails exactly where an error is expected, the
// compiled component strings are those the data implies, and test() answers
// match or no match as expected_match says.
TEST(UrlPatternWpt, ConstructionComponentsAndVerdicts) {
  const json data = test::load_wpt("urlpatterntestdata.json");
  int entries = 0, passed = 0, excluded = 0;
  for (const json& entry : data) {
    ++entries;
    const json& args = entry["pattern"];
    SCOPED_TRACE("pattern " + args.dump() + " inputs " + entry.value("inputs", json()).dump());
    bool entry_ok = true;
    auto check = [&](bool condition, const std::string& what) {
      if (condition) return;
      entry_ok = false;
      ADD_FAILURE() << what;
    };

    // Construction.
    std::optional<base::Result<url::Pattern>> compiled;
    if (args.empty()) {
      compiled = url::Pattern::compile(url::PatternInit{});
    } else if (args[0].is_string()) {
      const std::string text = args[0].get<std::string>();
      std::optional<std::string> base;
      url::PatternOptions options;
      bool expressible = true;
      for (size_t i = 1; i < args.size(); ++i) {
        if (args[i].is_string() && i == 1)
          base = args[i].get<std::string>();
        else if (is_options(args[i]) && i == args.size() - 1)
          options.ignore_case = args[i]["ignoreCase"].get<bool>();
        else
          expressible = false;
      }
      if (!expressible) {
        ++excluded;
        continue;
      }
      compiled = base ? url::Pattern::compile(text, std::string_view(*base), options)
                      : url::Pattern::compile(text, std::nullopt, options);
    } else {
      url::PatternOptions options;
      if (args.size() == 2 && is_options(args[1])) {
        options.ignore_case = args[1]["ignoreCase"].get<bool>();
      } else if (args.size() > 1) {
        ++excluded;
        continue;
      }
      compiled = url::Pattern::compile(to_init(args[0]), options);
    }

    const json expected_obj = entry.value("expected_obj", json());
    if (expected_obj == "error") {
      check(!compiled->ok(), "compiled, but an error was expected");
      if (entry_ok) ++passed;
      continue;
    }
    if (!compiled->ok()) {
      ADD_FAILURE() << "did not compile: " << compiled->error();
      continue;
    }
    const url::Pattern& pattern = **compiled;

    // The compiled components: as expected_obj gives them, or else as the
    // arguments imply (an explicit component, a wildcard after an earlier
    // explicit component, the base URL's value, or a wildcard).
    {
      const json given = args.empty() ? json() : args[0];
      std::optional<url::Url> base;
      if (given.is_object() && given.contains("baseURL")) {
        auto b = url::Url::parse(given["baseURL"].get<std::string>());
        if (b) base = std::move(*b);
      } else if (args.size() > 1 && args[1].is_string()) {
        auto b = url::Url::parse(args[1].get<std::string>());
        if (b) base = std::move(*b);
      }
      const std::map<std::string, std::vector<std::string>> earlier = {
          {"protocol", {}},
          {"hostname", {"protocol"}},
          {"port", {"protocol", "hostname"}},
          {"username", {}},
          {"password", {}},
          {"pathname", {"protocol", "hostname", "port"}},
          {"search", {"protocol", "hostname", "port", "pathname"}},
          {"hash", {"protocol", "hostname", "port", "pathname", "search"}},
      };
      const json empties = entry.value("exactly_empty_components", json::array());
      for (const char* name : kComponents) {
        std::string expected = "*";
        if (expected_obj.is_object() && expected_obj.contains(name)) {
          expected = expected_obj[name].get<std::string>();
        } else if (std::find(empties.begin(), empties.end(), name) != empties.end()) {
          expected = "";
        } else if (given.is_object() && given.contains(name) &&
                   !given[name].get<std::string>().empty()) {
          expected = given[name].get<std::string>();
        } else if (given.is_object() &&
                   std::any_of(earlier.at(name).begin(), earlier.at(name).end(),
                               [&](const std::string& e) { return given.contains(e); })) {
          expected = "*";
        } else if (base && std::string_view(name) != "username" &&
                   std::string_view(name) != "password") {
          const std::string_view n(name);
          if (n == "protocol")
            expected = base->scheme();
          else if (n == "hostname")
            expected = base->hostname();
          else if (n == "port")
            expected = base->port() ? std::to_string(*base->port()) : "";
          else if (n == "pathname")
            expected = base->pathname();
          else if (n == "search")
            expected = std::string(base->search()).substr(base->search().empty() ? 0 : 1);
          else if (n == "hash")
            expected = std::string(base->hash()).substr(base->hash().empty() ? 0 : 1);
        }
        check(pattern.component(name) == expected, std::string("component ") + name + " is \"" +
                                                       std::string(pattern.component(name)) +
                                                       "\", expected \"" + expected + "\"");
      }
    }

    // The verdict.
    const json inputs = entry.value("inputs", json::array());
    const json& expected_match = entry["expected_match"];
    if (expected_match == "error") {
      ++excluded;
      continue;
    }
    bool verdict;
    if (inputs.empty()) {
      verdict = pattern.test(url::PatternInit{});
    } else if (inputs[0].is_string()) {
      verdict = inputs.size() > 1 ? pattern.test(inputs[0].get<std::string>(),
                                                 std::string_view(inputs[1].get<std::string>()))
                                  : pattern.test(inputs[0].get<std::string>());
    } else {
      verdict = pattern.test(to_init(inputs[0]));
    }
    check(verdict == !expected_match.is_null(), verdict ? "matched" : "did not match");
    if (entry_ok) ++passed;
  }
  std::printf("urlpatterntestdata.json: %d entries, %d passed, %d excluded\n", entries, passed,
              excluded);
  EXPECT_EQ(passed + excluded, entries);
}

// The permission check compiles the application origin followed by "/*".
TEST(UrlPattern, RemotePatternOfTheApplicationOrigin) {
  auto p = url::Pattern::compile("https://app.example.com/*");
  ASSERT_TRUE(p.ok()) << p.error();
  struct Case {
    const char* address;
    bool match;
  };
  const Case cases[] = {
      {"https://app.example.com/", true},         {"https://app.example.com/app?x=1#y", true},
      {"https://APP.example.com:443/app", true},  {"https://app.example.com:8443/app", false},
      {"http://app.example.com/app", false},      {"https://app.example.com.evil.test/app", false},
      {"https://user@app.example.com/app", true},  // username is "*" in a constructor string
      {"wss://app.example.com/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(p->test(c.address), c.match) << c.address;
  EXPECT_EQ(p->component("protocol"), "https");
  EXPECT_EQ(p->component("hostname"), "app.example.com");
  EXPECT_EQ(p->component("port"), "");
  EXPECT_EQ(p->component("pathname"), "/*");
}

TEST(UrlPattern, ConstructorStringComponentsBeforeCompilation) {
  auto init = url::Pattern::parse_constructor_string("https://app.example.com");
  ASSERT_TRUE(init.ok());
  EXPECT_EQ(init->protocol, "https");
  EXPECT_EQ(init->hostname, "app.example.com");
  EXPECT_EQ(init->port, "");
  EXPECT_FALSE(init->pathname.has_value());
  EXPECT_FALSE(init->search.has_value());
}

TEST(UrlPattern, CaseSensitiveUnlessAsked) {
  auto sensitive = url::Pattern::compile("https://h/Foo");
  auto insensitive = url::Pattern::compile("https://h/Foo", std::nullopt, {.ignore_case = true});
  ASSERT_TRUE(sensitive.ok() && insensitive.ok());
  EXPECT_FALSE(sensitive->test("https://h/foo"));
  EXPECT_TRUE(insensitive->test("https://h/foo"));
}

}  // namespace
