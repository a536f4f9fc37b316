// URL Pattern: constructor strings and init objects, per-component pattern
// strings compiled to regular expressions, and matching. The pattern syntax
// is written against ECMAScript regular expressions (with the "v" flag); we
// run them on ICU's engine, translating the few constructs whose meaning
// differs between the two.
#include "platform/url/pattern.h"

#include <array>

#include "platform/url/parser_internal.h"
#include "platform/url/pattern_internal.h"
#include "platform/url/percent_internal.h"

namespace url {

namespace detail {

// ---------------------------------------------------------------------------
// Components

namespace {

// In the engine's own steps, each of the order of a millisecond: far beyond
// any sane match of a URL component.
constexpr int32_t kMatchTimeLimit = 200;

// The six special schemes, matched exactly and case-sensitively; is_special_scheme checks a
// literal scheme against them, while matches_special_scheme runs a compiled protocol pattern
// against each one.
constexpr std::array<std::string_view, 6> kSpecialSchemes = {"ftp",   "file", "http",
                                                             "https", "ws",   "wss"};

bool is_special_scheme(std::string_view s) {
  for (auto x : kSpecialSchemes)
    if (x == s) return true;
  return false;
}

}  // namespace

// Returns whether the compiled expression finds a match in the value. A component compiled from a
// lone full wildcard skips the regular expression unless the value holds a byte that might belong
// to a line terminator.
bool Component::matches(std::string_view value) const {
  if (matches_everything) {
    // ".*" stops at line terminators; a component seldom holds one
    bool plain = true;
    // This check errs on the cautious side: any 0xE2 byte sends the value through the regular
    // expression, even when it begins a character that is not a line terminator.
    for (char c : value)
      if (c == '\n' || c == '\r' || static_cast<unsigned char>(c) == 0xE2) {
        plain = false;
        break;
      }
    if (plain) return true;
  }
  UErrorCode status = U_ZERO_ERROR;
  // The ICU matcher works on UTF-16, so the UTF-8 value is converted first; the matcher keeps a
  // reference to input, which therefore has to outlive m.
  const icu::UnicodeString input = icu::UnicodeString::fromUTF8(
      icu::StringPiece(value.data(), static_cast<int32_t>(value.size())));
  std::unique_ptr<icu::RegexMatcher> m(regexp->matcher(input, status));
  // A matcher that cannot be created counts as no match, not as an error the caller sees.
  if (U_FAILURE(status)) return false;
  // Wildcards in a row can backtrack for ever on a long input; a match
  // that runs away is an error, and an error is no match.
  m->setTimeLimit(kMatchTimeLimit, status);
  // Reaching the time limit, like any other ICU failure, sets status, so found is discarded and
  // false is returned.
  const bool found = m->find(status);
  return U_SUCCESS(status) && found;
}

// compile a component
Result<Component> compile_component(const std::string& input, const EncodingCallback& encode,
                                    const Options& options) {
  // Four stages in turn: parse the pattern into parts, generate ECMAScript source, translate that
  // to ICU syntax, then compile. An error at any stage is returned as is and no Component is
  // built.
  auto parts = parse_pattern_string(to_u32(input), encode, options);
  if (!parts) return std::move(parts).take_error();
  const U32 js = generate_regexp(*parts, options);
  auto icu_source = translate_regexp(js);
  if (!icu_source) return std::move(icu_source).take_error();
  Component c;
  UErrorCode status = U_ZERO_ERROR;
  UParseError pe;
  c.regexp.reset(icu::RegexPattern::compile(
      *icu_source, options.ignore_case ? UREGEX_CASE_INSENSITIVE : 0, pe, status));
  if (U_FAILURE(status) || !c.regexp) return base::err("invalid regular expression in pattern");
  // The pattern string is regenerated from the parsed parts rather than copied from input, so what
  // component() reports is the normalised form.
  c.pattern_string = to_utf8(generate_pattern_string(*parts, options));
  // True only for a single full wildcard with no prefix, suffix or modifier, as produced by the
  // default "*"; this enables the fast path in matches.
  c.matches_everything = parts->size() == 1 && (*parts)[0].type == PartType::FullWildcard &&
                         (*parts)[0].prefix.empty() && (*parts)[0].suffix.empty() &&
                         (*parts)[0].modifier == Modifier::None;
  return c;
}

// protocol component matches a special scheme
bool matches_special_scheme(const Component& protocol) {
  // Runs the protocol pattern against each literal special scheme; the default "*" matches all of
  // them, so a pattern without a protocol counts as special.
  for (auto s : kSpecialSchemes)
    if (protocol.matches(s)) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Canonicalisers (the encoding callbacks)

Result<std::string> canonicalize_protocol(const std::string& value) {
  // An empty protocol is returned unchanged rather than failing the parse of "://dummy.invalid/".
  if (value.empty()) return value;
  // The value is made into a full URL with a dummy host so the URL parser validates it; the scheme
  // it yields is the canonical form.
  auto parsed = Url::parse(value + "://dummy.invalid/");
  if (!parsed) return base::err("invalid protocol");
  return std::string(parsed->scheme());
}

// Adapts a UTF-8 canonicaliser to the UTF-32 EncodingCallback the pattern parser uses, converting
// in both directions and passing any error through unchanged.
EncodingCallback wrap(std::function<Result<std::string>(const std::string&)> f) {
  return [f = std::move(f)](const U32& v) -> Result<U32> {
    auto r = f(to_utf8(v));
    if (!r) return std::move(r).take_error();
    return to_u32(*r);
  };
}

namespace {

std::string canonicalize_userinfo(const std::string& value) {
  std::string out;
  // Username and password share one percent-encode set; this step cannot fail.
  detail::percent_encode(out, value, detail::kUserinfoSet);
  return out;
}

Result<std::string> canonicalize_hostname(const std::string& value,
                                          std::string_view protocol = "") {
  if (value.empty()) return value;
  // With no protocol the dummy URL takes "https", so the hostname is canonicalised under
  // special-scheme host rules.
  return detail::canonicalize_hostname_override(value, protocol.empty() ? "https" : protocol);
}

Result<std::string> canonicalize_ipv6_hostname(const std::string& value) {
  std::string out;
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    // Accepts only characters passing is_hex32, plus brackets and colons; any other character
    // rejects the whole value.
    if (!(is_hex32(u) || c == '[' || c == ']' || c == ':'))
      return base::err("invalid IPv6 host name");
    // Setting bit 0x20 lowercases an ASCII capital, e.g. 'A' (0x41) becomes 'a' (0x61); other
    // characters are copied unchanged.
    out.push_back(static_cast<char>((c >= 'A' && c <= 'Z') ? c | 0x20 : c));
  }
  return out;
}

// Without a protocol the dummy URL has no scheme, so no port is a default.
Result<std::string> canonicalize_port(const std::string& value, std::string_view protocol = "") {
  if (value.empty()) return value;
  return detail::canonicalize_port_override(value, protocol);
}

std::string canonicalize_pathname(const std::string& value) {
  if (value.empty()) return value;
  const bool leading_slash = value[0] == '/';
  // A value without a leading slash gets the two-character prefix "/-" so it is canonicalised as
  // an absolute path; e.g. "foo/bar" becomes "/-foo/bar", and the prefix is then cut off again.
  const std::string modified = leading_slash ? value : "/-" + value;
  std::string result = detail::canonicalize_path_override(modified);
  // The size check guards substr(2) if the canonicalised result came back shorter than the added
  // prefix.
  if (!leading_slash) result = result.size() >= 2 ? result.substr(2) : std::string();
  return result;
}

std::string canonicalize_opaque_pathname(const std::string& value) {
  if (value.empty()) return value;
  return detail::canonicalize_opaque_path_override(value);
}

std::string canonicalize_search(const std::string& value) {
  if (value.empty()) return value;
  return detail::canonicalize_query_override(value, true);
}

std::string canonicalize_hash(const std::string& value) {
  if (value.empty()) return value;
  return detail::canonicalize_fragment_override(value);
}

// The same adaptation as wrap, for canonicalisers that cannot fail.
EncodingCallback wrap_plain(std::string (*f)(const std::string&)) {
  return [f](const U32& v) -> Result<U32> { return to_u32(f(to_utf8(v))); };
}

// ---------------------------------------------------------------------------
// process a URLPatternInit

enum class InitType { Pattern, Url };

// For a pattern the base URL's parts are escaped so they match literally instead of being read as
// pattern syntax; for a URL they pass through verbatim.
std::string process_base_url_string(std::string_view input, InitType type) {
  if (type != InitType::Pattern) return std::string(input);
  return to_utf8(escape_pattern_string(to_u32(input)));
}

// is an absolute pathname
bool is_absolute_pathname(std::string_view input, InitType type) {
  // In pattern mode an escaped slash "\/" and a group opening with a slash "{/" also count as
  // absolute.
  if (input.empty()) return false;
  if (input[0] == '/') return true;
  if (type == InitType::Url) return false;
  if (input.size() < 2) return false;
  if (input[0] == '\\' && input[1] == '/') return true;
  if (input[0] == '{' && input[1] == '/') return true;
  return false;
}

Result<PatternInit> process_init(const PatternInit& init, InitType type, const PatternInit& seed) {
  PatternInit result = seed;
  std::optional<Url> base_url;
  if (init.base_url) {
    auto parsed = Url::parse(*init.base_url);
    if (!parsed) return base::err("invalid base URL");
    base_url = std::move(*parsed);
    const Url& b = *base_url;
    if (!init.protocol) result.protocol = process_base_url_string(b.scheme(), type);
    // Username and password are taken from the base only when processing a URL, never for a
    // pattern.
    if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port &&
        !init.username)
      result.username = process_base_url_string(b.username(), type);
    if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port &&
        !init.username && !init.password)
      result.password = process_base_url_string(b.password(), type);
    if (!init.protocol && !init.hostname)
      result.hostname = process_base_url_string(b.hostname(), type);
    if (!init.protocol && !init.hostname && !init.port)
      result.port = b.port() ? std::to_string(*b.port()) : std::string();
    if (!init.protocol && !init.hostname && !init.port && !init.pathname)
      result.pathname = process_base_url_string(b.pathname(), type);
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search)
      result.search = process_base_url_string(b.query(), type);
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search &&
        !init.hash)
      result.hash = process_base_url_string(b.fragment(), type);
  }
  if (init.protocol) {
    // process protocol for init
    std::string stripped = *init.protocol;
    // One trailing colon is dropped, so "https:" becomes "https".
    if (!stripped.empty() && stripped.back() == ':') stripped.pop_back();
    if (type == InitType::Pattern) {
      result.protocol = stripped;
    } else {
      auto r = canonicalize_protocol(stripped);
      if (!r) return std::move(r).take_error();
      result.protocol = std::move(*r);
    }
  }
  if (init.username)
    result.username =
        type == InitType::Pattern ? *init.username : canonicalize_userinfo(*init.username);
  if (init.password)
    result.password =
        type == InitType::Pattern ? *init.password : canonicalize_userinfo(*init.password);
  if (init.hostname) {
    if (type == InitType::Pattern) {
      result.hostname = *init.hostname;
    } else {
      // The protocol passed here may have come from the base URL; if no protocol is set,
      // canonicalize_hostname uses "https".
      auto r = canonicalize_hostname(*init.hostname, result.protocol.value_or(""));
      if (!r) return std::move(r).take_error();
      result.hostname = std::move(*r);
    }
  }
  if (init.port) {
    if (type == InitType::Pattern) {
      result.port = *init.port;
    } else {
      auto r = canonicalize_port(*init.port, result.protocol.value_or(""));
      if (!r) return std::move(r).take_error();
      result.port = std::move(*r);
    }
  }
  if (init.pathname) {
    std::string pathname = *init.pathname;
    // A relative pathname is resolved against the base path's directory: base "/a/b" with "c"
    // gives "/a/c". Nothing is prepended if the base path is opaque or has no slash.
    if (base_url && !base_url->has_opaque_path() && !is_absolute_pathname(pathname, type)) {
      const std::string base_path = process_base_url_string(base_url->pathname(), type);
      const size_t slash = base_path.rfind('/');
      if (slash != std::string::npos) pathname = base_path.substr(0, slash + 1) + pathname;
    }
    if (type == InitType::Pattern) {
      result.pathname = std::move(pathname);
    } else {
      const std::string protocol = result.protocol.value_or("");
      // An empty or special protocol gets hierarchical path canonicalisation; any other protocol
      // gets the opaque-path form.
      if (protocol.empty() || is_special_scheme(protocol))
        result.pathname = canonicalize_pathname(pathname);
      else
        result.pathname = canonicalize_opaque_pathname(pathname);
    }
  }
  if (init.search) {
    std::string stripped = *init.search;
    if (!stripped.empty() && stripped[0] == '?') stripped.erase(0, 1);
    result.search = type == InitType::Pattern ? stripped : canonicalize_search(stripped);
  }
  if (init.hash) {
    std::string stripped = *init.hash;
    if (!stripped.empty() && stripped[0] == '#') stripped.erase(0, 1);
    result.hash = type == InitType::Pattern ? stripped : canonicalize_hash(stripped);
  }
  return result;
}

// hostname pattern is an IPv6 address
bool hostname_pattern_is_ipv6(std::string_view input) {
  // A value shorter than two characters is never IPv6, not even "["; otherwise it counts if it
  // opens with '[' directly, inside a group, or escaped.
  if (input.size() < 2) return false;
  if (input[0] == '[') return true;
  if (input[0] == '{' && input[1] == '[') return true;
  if (input[0] == '\\' && input[1] == '[') return true;
  return false;
}

}  // namespace

}  // namespace detail

using namespace detail;

// ---------------------------------------------------------------------------
// Pattern

struct Pattern::Impl {
  // One compiled Component per URL part, each filled by Pattern::compile.
  Component protocol, username, password, hostname, port, pathname, search, hash;

  bool match(std::string_view protocol_v, std::string_view username_v, std::string_view password_v,
             std::string_view hostname_v, std::string_view port_v, std::string_view pathname_v,
             std::string_view search_v, std::string_view hash_v) const {
    // Short-circuits left to right; all eight components must match.
    return protocol.matches(protocol_v) && username.matches(username_v) &&
           password.matches(password_v) && hostname.matches(hostname_v) && port.matches(port_v) &&
           pathname.matches(pathname_v) && search.matches(search_v) && hash.matches(hash_v);
  }
};

// The special members are defined here, where Impl is complete, since unique_ptr needs a complete
// type to destroy it.
Pattern::Pattern(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;
Pattern::~Pattern() = default;

base::Result<PatternInit> Pattern::parse_constructor_string(std::string_view input) {
  const U32 text = to_u32(input);
  return detail::parse_constructor_string(text);
}

base::Result<Pattern> Pattern::compile(std::string_view constructor_string,
                                       std::optional<std::string_view> base_url,
                                       PatternOptions options) {
  auto init = parse_constructor_string(constructor_string);
  if (!init) return std::move(init).take_error();
  // A pattern with no protocol of its own is refused unless a base URL supplies one; a given base
  // URL replaces any base the constructor string set.
  if (!base_url && !init->protocol) return base::err("a relative pattern needs a base URL");
  if (base_url) init->base_url = std::string(*base_url);
  return compile(*init, options);
}

base::Result<Pattern> Pattern::compile(const PatternInit& init, PatternOptions options) {
  // The seed is empty, so components left unspecified stay nullopt and are defaulted on the next
  // lines.
  auto processed_result = process_init(init, InitType::Pattern, PatternInit{});
  if (!processed_result) return std::move(processed_result).take_error();
  PatternInit& p = *processed_result;
  for (auto* f : {&p.protocol, &p.username, &p.password, &p.hostname, &p.port, &p.pathname,
                  &p.search, &p.hash})
    if (!*f) *f = "*";
  if (is_special_scheme(*p.protocol)) {
    const auto def = Url::default_port(*p.protocol);
    // A port equal to the scheme's default is cleared, e.g. "https" with "443" gives "". A
    // wildcard port never equals a number, so it stays.
    if (def && *p.port == std::to_string(*def)) p.port = "";
  }
  auto impl = std::make_unique<Impl>();
  // Moves a compiled component into its slot in Impl, or returns the compile error so compile can
  // stop at the first failure.
  auto take = [](Result<Component> r, Component& into) -> Result<void> {
    if (!r) return std::move(r).take_error();
    into = std::move(*r);
    return base::ok();
  };
  if (auto r = take(compile_component(*p.protocol, wrap(canonicalize_protocol), kDefaultOptions),
                    impl->protocol);
      !r)
    return std::move(r).take_error();
  if (auto r =
          take(compile_component(*p.username, wrap_plain(canonicalize_userinfo), kDefaultOptions),
               impl->username);
      !r)
    return std::move(r).take_error();
  if (auto r =
          take(compile_component(*p.password, wrap_plain(canonicalize_userinfo), kDefaultOptions),
               impl->password);
      !r)
    return std::move(r).take_error();
  // The hostname encoder is chosen from the pattern's textual shape; the non-IPv6 branch passes no
  // protocol, so the "https" dummy is used.
  const EncodingCallback host_encode =
      hostname_pattern_is_ipv6(*p.hostname)
          ? wrap(canonicalize_ipv6_hostname)
          : wrap([](const std::string& v) { return canonicalize_hostname(v); });
  if (auto r = take(compile_component(*p.hostname, host_encode, kHostnameOptions), impl->hostname);
      !r)
    return std::move(r).take_error();
  // The port is canonicalised without a protocol, so no port value is treated as a default here.
  if (auto r = take(compile_component(
                        *p.port, wrap([](const std::string& v) { return canonicalize_port(v); }),
                        kDefaultOptions),
                    impl->port);
      !r)
    return std::move(r).take_error();
  // Only pathname, search and hash use the caller's ignore_case; the first five components always
  // compile with kDefaultOptions.
  Options compile_options = kDefaultOptions;
  compile_options.ignore_case = options.ignore_case;
  // Whether pathname uses kPathnameOptions and hierarchical canonicalisation depends on whether
  // the protocol pattern matches any special scheme.
  if (matches_special_scheme(impl->protocol)) {
    Options path_options = kPathnameOptions;
    path_options.ignore_case = options.ignore_case;
    if (auto r =
            take(compile_component(*p.pathname, wrap_plain(canonicalize_pathname), path_options),
                 impl->pathname);
        !r)
      return std::move(r).take_error();
  } else {
    if (auto r = take(compile_component(*p.pathname, wrap_plain(canonicalize_opaque_pathname),
                                        compile_options),
                      impl->pathname);
        !r)
      return std::move(r).take_error();
  }
  if (auto r = take(compile_component(*p.search, wrap_plain(canonicalize_search), compile_options),
                    impl->search);
      !r)
    return std::move(r).take_error();
  if (auto r = take(compile_component(*p.hash, wrap_plain(canonicalize_hash), compile_options),
                    impl->hash);
      !r)
    return std::move(r).take_error();
  return Pattern(std::move(impl));
}

bool Pattern::test(std::string_view input, std::optional<std::string_view> base_url) const {
  std::optional<Url> base;
  if (base_url) {
    auto b = Url::parse(*base_url);
    // An unparsable base URL makes the test false rather than an error.
    if (!b) return false;
    base = std::move(*b);
  }
  // The input is resolved against the base when one was given, otherwise parsed as an absolute
  // URL.
  auto url = Url::parse(input, base ? &*base : nullptr);
  if (!url) return false;
  return test(*url);
}

bool Pattern::test(const Url& input) const {
  // The numeric port is matched as its decimal string; no port gives "".
  const std::string port = input.port() ? std::to_string(*input.port()) : std::string();
  return impl_->match(input.scheme(), input.username(), input.password(), input.hostname(), port,
                      input.pathname(), input.query(), input.fragment());
}

bool Pattern::test(const PatternInit& input) const {
  // Seeding every part with "" leaves no optional empty after process_init, which makes the
  // dereferences below valid.
  const PatternInit empty{"", "", "", "", "", "", "", "", std::nullopt};
  auto applied = process_init(input, InitType::Url, empty);
  if (!applied) return false;
  const PatternInit& a = *applied;
  return impl_->match(*a.protocol, *a.username, *a.password, *a.hostname, *a.port, *a.pathname,
                      *a.search, *a.hash);
}

// Returns the normalised pattern string for a component name; an unknown name gives an empty view.
// The view points into storage owned by Impl.
std::string_view Pattern::component(std::string_view name) const {
  if (name == "protocol") return impl_->protocol.pattern_string;
  if (name == "username") return impl_->username.pattern_string;
  if (name == "password") return impl_->password.pattern_string;
  if (name == "hostname") return impl_->hostname.pattern_string;
  if (name == "port") return impl_->port.pattern_string;
  if (name == "pathname") return impl_->pathname.pattern_string;
  if (name == "search") return impl_->search.pattern_string;
  if (name == "hash") return impl_->hash.pattern_string;
  return {};
}

}  // namespace url
