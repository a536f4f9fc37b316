// The pieces of URL Pattern, as they hand work to each other: a pattern
// string is tokenized, parsed into a part list, and the part list generates
// an ECMAScript regular expression (translated for ICU's engine) and the
// normalized pattern string; a constructor string is split into components
// by the same tokens. Not for use outside platform/url.
#pragma once

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/url/pattern.h"

namespace url::detail {

using U32 = std::u32string;
using base::Result;

// ---------------------------------------------------------------------------
// Code points (pattern_tokenizer.cpp)

U32 to_u32(std::string_view utf8);
std::string to_utf8(std::u32string_view s);

inline bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
inline bool is_hex32(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// valid name code point
bool is_valid_name_code_point(char32_t c, bool first);

// ---------------------------------------------------------------------------
// Tokens (pattern_tokenizer.cpp)

enum class TokenType {
  Open,
  Close,
  Regexp,
  Name,
  Char,
  EscapedChar,
  OtherModifier,
  Asterisk,
  End,
  InvalidChar
};

struct Token {
  TokenType type;
  size_t index;  // where the token starts in the input
  U32 value;
};

enum class TokenizePolicy { Strict, Lenient };

// tokenize; a tokenizing error under the strict policy is a failure.
Result<std::vector<Token>> tokenize(const U32& input, TokenizePolicy policy);

// ---------------------------------------------------------------------------
// Parts (pattern_parser.cpp)

enum class PartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class Modifier { None, Optional, ZeroOrMore, OneOrMore };

struct Part {
  PartType type;
  U32 value;
  Modifier modifier = Modifier::None;
  U32 name, prefix, suffix;
};

struct Options {
  U32 delimiter;  // "" or one code point
  U32 prefix;     // "" or one code point
  bool ignore_case = false;
};

inline const Options kDefaultOptions{};
inline const Options kHostnameOptions{U".", U"", false};
inline const Options kPathnameOptions{U"/", U"/", false};

using EncodingCallback = std::function<Result<U32>(const U32&)>;

inline const U32 kFullWildcardRegexp = U".*";

// convert a modifier to a string
U32 modifier_string(Modifier m);
// escape a regexp string
U32 escape_regexp_string(const U32& s);
// escape a pattern string
U32 escape_pattern_string(const U32& s);
// generate a segment wildcard regexp
U32 segment_wildcard_regexp(const Options& options);

// parse a pattern string
Result<std::vector<Part>> parse_pattern_string(const U32& input, const EncodingCallback& encode,
                                               const Options& options);
// generate a pattern string
U32 generate_pattern_string(const std::vector<Part>& parts, const Options& options);

// ---------------------------------------------------------------------------
// Regular expressions (pattern_regexp.cpp)

// generate a regular expression and name list (ECMAScript syntax; the names
// are not kept: nothing here reads the groups)
U32 generate_regexp(const std::vector<Part>& parts, const Options& options);
// The same expression in ICU's syntax, or failure where the "v" flag would
// refuse it.
Result<icu::UnicodeString> translate_regexp(const U32& js);

// ---------------------------------------------------------------------------
// Components (pattern.cpp)

struct Component {
  std::string pattern_string;
  std::unique_ptr<icu::RegexPattern> regexp;
  bool matches_everything = false;  // the pattern is "*"

  bool matches(std::string_view value) const;
};

// compile a component
Result<Component> compile_component(const std::string& input, const EncodingCallback& encode,
                                    const Options& options);
// protocol component matches a special scheme
bool matches_special_scheme(const Component& protocol);
// canonicalize a protocol
Result<std::string> canonicalize_protocol(const std::string& value);
// A canonicaliser over UTF-8 as an encoding callback over code points.
EncodingCallback wrap(std::function<Result<std::string>(const std::string&)> f);

// ---------------------------------------------------------------------------
// Constructor strings (pattern_constructor.cpp)

// parse a constructor string
Result<PatternInit> parse_constructor_string(const U32& input);

}  // namespace url::detail
