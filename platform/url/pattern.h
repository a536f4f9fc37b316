// WHATWG URL Pattern: constructor strings and init objects, compiled to
// per-component regular expressions, and test().
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/url/url.h"

namespace url {

struct PatternInit {
  std::optional<std::string> protocol, username, password, hostname, port, pathname, search, hash,
      base_url;
};

struct PatternOptions {
  bool ignore_case = false;
};

class Pattern {
 public:
  static base::Result<Pattern> compile(std::string_view constructor_string,
                                       std::optional<std::string_view> base_url = std::nullopt,
                                       PatternOptions options = {});
  static base::Result<Pattern> compile(const PatternInit& init, PatternOptions options = {});

  // The components a constructor string names, before compilation, for a
  // caller that adjusts some of them and compiles the init object.
  static base::Result<PatternInit> parse_constructor_string(std::string_view constructor_string);

  // test() against a URL text (with an optional base); an input that does
  // not parse gives false, as does an error during matching.
  bool test(std::string_view input, std::optional<std::string_view> base_url = std::nullopt) const;
  bool test(const Url& input) const;
  bool test(const PatternInit& input) const;

  // The per-component pattern strings after compilation (for tests).
  std::string_view component(std::string_view name) const;

  Pattern(Pattern&&) noexcept;
  Pattern& operator=(Pattern&&) noexcept;
  ~Pattern();

 private:
  struct Impl;
  explicit Pattern(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace url
