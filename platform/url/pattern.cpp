// URL Pattern: constructor strings and init objects, per-component pattern
// strings compiled to regular expressions, and matching. The pattern syntax
// is written against ECMAScript regular expressions (with the "v" flag); we
// run them on ICU's engine, translating the few constructs whose meaning
// differs between the two.
#include "platform/url/pattern.h"

#include <fnmatch.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>
#include <functional>
#include <vector>

#include "platform/url/url_internal.h"

namespace url {

namespace {

using U32 = std::u32string;
using base::Result;

// ---------------------------------------------------------------------------
// Code points

U32 to_u32(std::string_view utf8) {
  U32 out;
  out.reserve(utf8.size());
  int32_t i = 0;
  const auto n = static_cast<int32_t>(utf8.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(utf8.data(), i, n, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

std::string to_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) {
    char buf[4];
    int32_t len = 0;
    U8_APPEND_UNSAFE(buf, len, static_cast<UChar32>(c));
    out.append(buf, static_cast<size_t>(len));
  }
  return out;
}

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

// valid name code point
bool is_valid_name_code_point(char32_t c, bool first) {
  if (c == '$' || c == '_') return true;
  if (first) return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_START);
  return c == 0x200C || c == 0x200D ||
         u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_CONTINUE);
}

// ---------------------------------------------------------------------------
// Tokenizer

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

class Tokenizer {
 public:
  Tokenizer(const U32& input, TokenizePolicy policy) : input_(input), policy_(policy) {}

  Result<std::vector<Token>> run();

 private:
  void get_next_code_point() { code_point_ = input_[next_index_++]; }
  void seek_and_get_next_code_point(size_t index) {
    next_index_ = index;
    get_next_code_point();
  }
  void add_token(TokenType type, size_t next_position, size_t value_position,
                 size_t value_length) {
    tokens_.push_back(Token{type, index_, input_.substr(value_position, value_length)});
    index_ = next_position;
  }
  void add_token(TokenType type, size_t next_position, size_t value_position) {
    add_token(type, next_position, value_position, next_position - value_position);
  }
  void add_token(TokenType type) { add_token(type, next_index_, index_); }
  // process a tokenizing error
  bool error(size_t next_position, size_t value_position) {
    if (policy_ == TokenizePolicy::Strict) return false;
    add_token(TokenType::InvalidChar, next_position, value_position);
    return true;
  }

  const U32& input_;
  TokenizePolicy policy_;
  std::vector<Token> tokens_;
  size_t index_ = 0, next_index_ = 0;
  char32_t code_point_ = 0;
};

Result<std::vector<Token>> Tokenizer::run() {
  const auto fail = [] { return base::err("invalid pattern syntax"); };
  while (index_ < input_.size()) {
    seek_and_get_next_code_point(index_);
    const char32_t cp = code_point_;
    if (cp == '*') {
      add_token(TokenType::Asterisk);
      continue;
    }
    if (cp == '+' || cp == '?') {
      add_token(TokenType::OtherModifier);
      continue;
    }
    if (cp == '\\') {
      if (index_ == input_.size() - 1) {
        if (!error(next_index_, index_)) return fail();
        continue;
      }
      const size_t escaped_index = next_index_;
      get_next_code_point();
      add_token(TokenType::EscapedChar, next_index_, escaped_index);
      continue;
    }
    if (cp == '{') {
      add_token(TokenType::Open);
      continue;
    }
    if (cp == '}') {
      add_token(TokenType::Close);
      continue;
    }
    if (cp == ':') {
      size_t name_position = next_index_;
      const size_t name_start = name_position;
      while (name_position < input_.size()) {
        seek_and_get_next_code_point(name_position);
        if (!is_valid_name_code_point(code_point_, name_position == name_start)) break;
        name_position = next_index_;
      }
      if (name_position <= name_start) {
        if (!error(name_start, index_)) return fail();
        continue;
      }
      add_token(TokenType::Name, name_position, name_start);
      continue;
    }
    if (cp == '(') {
      int depth = 1;
      size_t regexp_position = next_index_;
      const size_t regexp_start = regexp_position;
      bool failed = false;
      while (regexp_position < input_.size()) {
        seek_and_get_next_code_point(regexp_position);
        if (code_point_ > 0x7F) {
          if (!error(regexp_start, index_)) return fail();
          failed = true;
          break;
        }
        if (regexp_position == regexp_start && code_point_ == '?') {
          if (!error(regexp_start, index_)) return fail();
          failed = true;
          break;
        }
        if (code_point_ == '\\') {
          if (regexp_position == input_.size() - 1) {
            if (!error(regexp_start, index_)) return fail();
            failed = true;
            break;
          }
          get_next_code_point();
          if (code_point_ > 0x7F) {
            if (!error(regexp_start, index_)) return fail();
            failed = true;
            break;
          }
          regexp_position = next_index_;
          continue;
        }
        if (code_point_ == ')') {
          if (--depth == 0) {
            regexp_position = next_index_;
            break;
          }
        } else if (code_point_ == '(') {
          ++depth;
          if (regexp_position == input_.size() - 1) {
            if (!error(regexp_start, index_)) return fail();
            failed = true;
            break;
          }
          const size_t temporary_position = next_index_;
          get_next_code_point();
          if (code_point_ != '?') {
            if (!error(regexp_start, index_)) return fail();
            failed = true;
            break;
          }
          next_index_ = temporary_position;
        }
        regexp_position = next_index_;
      }
      if (failed) continue;
      if (depth != 0) {
        if (!error(regexp_start, index_)) return fail();
        continue;
      }
      const size_t regexp_length = regexp_position - regexp_start - 1;
      if (regexp_length == 0) {
        if (!error(regexp_start, index_)) return fail();
        continue;
      }
      add_token(TokenType::Regexp, regexp_position, regexp_start, regexp_length);
      continue;
    }
    add_token(TokenType::Char);
  }
  add_token(TokenType::End, index_, index_);
  return std::move(tokens_);
}

// ---------------------------------------------------------------------------
// Parts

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

const Options kDefaultOptions{};
const Options kHostnameOptions{U".", U"", false};
const Options kPathnameOptions{U"/", U"/", false};

using EncodingCallback = std::function<Result<U32>(const U32&)>;

const U32 kFullWildcardRegexp = U".*";

U32 modifier_string(Modifier m) {
  switch (m) {
    case Modifier::ZeroOrMore:
      return U"*";
    case Modifier::Optional:
      return U"?";
    case Modifier::OneOrMore:
      return U"+";
    default:
      return U"";
  }
}

// escape a regexp string
U32 escape_regexp_string(const U32& s) {
  U32 out;
  for (char32_t c : s) {
    switch (c) {
      case '.': case '+': case '*': case '?': case '^': case '$': case '{': case '}':
      case '(': case ')': case '[': case ']': case '|': case '/': case '\\':
        out.push_back('\\');
        break;
      default:
        break;
    }
    out.push_back(c);
  }
  return out;
}

// escape a pattern string
U32 escape_pattern_string(const U32& s) {
  U32 out;
  for (char32_t c : s) {
    switch (c) {
      case '+': case '*': case '?': case ':': case '{': case '}': case '(': case ')': case '\\':
        out.push_back('\\');
        break;
      default:
        break;
    }
    out.push_back(c);
  }
  return out;
}

// generate a segment wildcard regexp
U32 segment_wildcard_regexp(const Options& options) {
  return U"[^" + escape_regexp_string(options.delimiter) + U"]+?";
}

class PatternParser {
 public:
  PatternParser(std::vector<Token> tokens, EncodingCallback encode, const Options& options)
      : tokens_(std::move(tokens)),
        encode_(std::move(encode)),
        segment_wildcard_regexp_(segment_wildcard_regexp(options)),
        options_(options) {}

  Result<std::vector<Part>> run();

 private:
  const Token* try_consume(TokenType type) {
    if (index_ >= tokens_.size()) return nullptr;
    const Token& t = tokens_[index_];
    if (t.type != type) return nullptr;
    ++index_;
    return &t;
  }
  const Token* try_consume_modifier() {
    if (const Token* t = try_consume(TokenType::OtherModifier)) return t;
    return try_consume(TokenType::Asterisk);
  }
  const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
    const Token* t = try_consume(TokenType::Regexp);
    if (!name_token && !t) t = try_consume(TokenType::Asterisk);
    return t;
  }
  U32 consume_text() {
    U32 result;
    while (true) {
      const Token* t = try_consume(TokenType::Char);
      if (!t) t = try_consume(TokenType::EscapedChar);
      if (!t) break;
      result += t->value;
    }
    return result;
  }
  Result<void> maybe_add_part_from_pending_fixed_value() {
    if (pending_fixed_value_.empty()) return base::ok();
    auto encoded = encode_(pending_fixed_value_);
    if (!encoded) return std::move(encoded).take_error();
    pending_fixed_value_.clear();
    parts_.push_back(Part{PartType::FixedText, std::move(*encoded), Modifier::None, {}, {}, {}});
    return base::ok();
  }
  Result<void> add_part(const U32& prefix, const Token* name_token,
                        const Token* regexp_or_wildcard_token, const U32& suffix,
                        const Token* modifier_token);

  std::vector<Token> tokens_;
  EncodingCallback encode_;
  U32 segment_wildcard_regexp_;
  const Options& options_;
  std::vector<Part> parts_;
  U32 pending_fixed_value_;
  size_t index_ = 0;
  unsigned next_numeric_name_ = 0;
};

Result<void> PatternParser::add_part(const U32& prefix, const Token* name_token,
                                     const Token* regexp_or_wildcard_token, const U32& suffix,
                                     const Token* modifier_token) {
  Modifier modifier = Modifier::None;
  if (modifier_token) {
    if (modifier_token->value == U"?")
      modifier = Modifier::Optional;
    else if (modifier_token->value == U"*")
      modifier = Modifier::ZeroOrMore;
    else if (modifier_token->value == U"+")
      modifier = Modifier::OneOrMore;
  }
  if (!name_token && !regexp_or_wildcard_token && modifier == Modifier::None) {
    pending_fixed_value_ += prefix;
    return base::ok();
  }
  if (auto r = maybe_add_part_from_pending_fixed_value(); !r) return r;
  if (!name_token && !regexp_or_wildcard_token) {
    if (prefix.empty()) return base::ok();
    auto encoded = encode_(prefix);
    if (!encoded) return std::move(encoded).take_error();
    parts_.push_back(Part{PartType::FixedText, std::move(*encoded), modifier, {}, {}, {}});
    return base::ok();
  }
  U32 regexp_value;
  if (!regexp_or_wildcard_token)
    regexp_value = segment_wildcard_regexp_;
  else if (regexp_or_wildcard_token->type == TokenType::Asterisk)
    regexp_value = kFullWildcardRegexp;
  else
    regexp_value = regexp_or_wildcard_token->value;
  PartType type = PartType::Regexp;
  if (regexp_value == segment_wildcard_regexp_) {
    type = PartType::SegmentWildcard;
    regexp_value.clear();
  } else if (regexp_value == kFullWildcardRegexp) {
    type = PartType::FullWildcard;
    regexp_value.clear();
  }
  U32 name;
  if (name_token) {
    name = name_token->value;
  } else if (regexp_or_wildcard_token) {
    for (char c : std::to_string(next_numeric_name_)) name.push_back(static_cast<char32_t>(c));
    ++next_numeric_name_;
  }
  for (const Part& p : parts_)
    if (p.name == name && p.type != PartType::FixedText)
      return base::err("duplicate group name in pattern");
  auto encoded_prefix = encode_(prefix);
  if (!encoded_prefix) return std::move(encoded_prefix).take_error();
  auto encoded_suffix = encode_(suffix);
  if (!encoded_suffix) return std::move(encoded_suffix).take_error();
  parts_.push_back(Part{type, std::move(regexp_value), modifier, std::move(name),
                        std::move(*encoded_prefix), std::move(*encoded_suffix)});
  return base::ok();
}

// parse a pattern string
Result<std::vector<Part>> PatternParser::run() {
  while (index_ < tokens_.size()) {
    const Token* char_token = try_consume(TokenType::Char);
    const Token* name_token = try_consume(TokenType::Name);
    const Token* regexp_or_wildcard_token = try_consume_regexp_or_wildcard(name_token);
    if (name_token || regexp_or_wildcard_token) {
      U32 prefix;
      if (char_token) prefix = char_token->value;
      if (!prefix.empty() && prefix != options_.prefix) {
        pending_fixed_value_ += prefix;
        prefix.clear();
      }
      if (auto r = maybe_add_part_from_pending_fixed_value(); !r) return std::move(r).take_error();
      const Token* modifier_token = try_consume_modifier();
      if (auto r = add_part(prefix, name_token, regexp_or_wildcard_token, U"", modifier_token); !r)
        return std::move(r).take_error();
      continue;
    }
    const Token* fixed_token = char_token;
    if (!fixed_token) fixed_token = try_consume(TokenType::EscapedChar);
    if (fixed_token) {
      pending_fixed_value_ += fixed_token->value;
      continue;
    }
    if (try_consume(TokenType::Open)) {
      const U32 prefix = consume_text();
      name_token = try_consume(TokenType::Name);
      regexp_or_wildcard_token = try_consume_regexp_or_wildcard(name_token);
      const U32 suffix = consume_text();
      if (!try_consume(TokenType::Close)) return base::err("unclosed group in pattern");
      const Token* modifier_token = try_consume_modifier();
      if (auto r = add_part(prefix, name_token, regexp_or_wildcard_token, suffix, modifier_token);
          !r)
        return std::move(r).take_error();
      continue;
    }
    if (auto r = maybe_add_part_from_pending_fixed_value(); !r) return std::move(r).take_error();
    if (!try_consume(TokenType::End)) return base::err("unexpected token in pattern");
  }
  return std::move(parts_);
}

// generate a regular expression and name list (ECMAScript syntax)
U32 generate_regexp(const std::vector<Part>& parts, const Options& options) {
  U32 result = U"^";
  for (const Part& part : parts) {
    if (part.type == PartType::FixedText) {
      if (part.modifier == Modifier::None) {
        result += escape_regexp_string(part.value);
      } else {
        result += U"(?:" + escape_regexp_string(part.value) + U")" + modifier_string(part.modifier);
      }
      continue;
    }
    U32 regexp_value = part.value;
    if (part.type == PartType::SegmentWildcard)
      regexp_value = segment_wildcard_regexp(options);
    else if (part.type == PartType::FullWildcard)
      regexp_value = kFullWildcardRegexp;
    if (part.prefix.empty() && part.suffix.empty()) {
      if (part.modifier == Modifier::None || part.modifier == Modifier::Optional)
        result += U"(" + regexp_value + U")" + modifier_string(part.modifier);
      else
        result += U"((?:" + regexp_value + U")" + modifier_string(part.modifier) + U")";
      continue;
    }
    if (part.modifier == Modifier::None || part.modifier == Modifier::Optional) {
      result += U"(?:" + escape_regexp_string(part.prefix) + U"(" + regexp_value + U")" +
                escape_regexp_string(part.suffix) + U")" + modifier_string(part.modifier);
      continue;
    }
    result += U"(?:" + escape_regexp_string(part.prefix) + U"((?:" + regexp_value + U")(?:" +
              escape_regexp_string(part.suffix) + escape_regexp_string(part.prefix) + U"(?:" +
              regexp_value + U"))*)" + escape_regexp_string(part.suffix) + U")";
    if (part.modifier == Modifier::ZeroOrMore) result += U"?";
  }
  result += U"$";
  return result;
}

// generate a pattern string
U32 generate_pattern_string(const std::vector<Part>& parts, const Options& options) {
  U32 result;
  for (size_t i = 0; i < parts.size(); ++i) {
    const Part& part = parts[i];
    const Part* previous = i > 0 ? &parts[i - 1] : nullptr;
    const Part* next = i + 1 < parts.size() ? &parts[i + 1] : nullptr;
    if (part.type == PartType::FixedText) {
      if (part.modifier == Modifier::None) {
        result += escape_pattern_string(part.value);
        continue;
      }
      result += U"{" + escape_pattern_string(part.value) + U"}" + modifier_string(part.modifier);
      continue;
    }
    const bool custom_name = !part.name.empty() && !is_ascii_digit(part.name[0]);
    bool needs_grouping =
        !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
    if (!needs_grouping && custom_name && part.type == PartType::SegmentWildcard &&
        part.modifier == Modifier::None && next && next->prefix.empty() &&
        next->suffix.empty()) {
      if (next->type == PartType::FixedText) {
        needs_grouping = !next->value.empty() && is_valid_name_code_point(next->value[0], false);
      } else {
        needs_grouping = !next->name.empty() && is_ascii_digit(next->name[0]);
      }
    }
    if (!needs_grouping && part.prefix.empty() && previous &&
        previous->type == PartType::FixedText && !previous->value.empty() &&
        !options.prefix.empty() && previous->value.back() == options.prefix[0])
      needs_grouping = true;
    if (needs_grouping) result += U"{";
    result += escape_pattern_string(part.prefix);
    if (custom_name) result += U":" + part.name;
    if (part.type == PartType::Regexp) {
      result += U"(" + part.value + U")";
    } else if (part.type == PartType::SegmentWildcard && !custom_name) {
      result += U"(" + segment_wildcard_regexp(options) + U")";
    } else if (part.type == PartType::FullWildcard) {
      if (!custom_name &&
          (!previous || previous->type == PartType::FixedText ||
           previous->modifier != Modifier::None || needs_grouping || !part.prefix.empty()))
        result += U"*";
      else
        result += U"(" + kFullWildcardRegexp + U")";
    }
    if (part.type == PartType::SegmentWildcard && custom_name && !part.suffix.empty() &&
        is_valid_name_code_point(part.suffix[0], false))
      result += U"\\";
    result += escape_pattern_string(part.suffix);
    if (needs_grouping) result += U"}";
    result += modifier_string(part.modifier);
  }
  return result;
}

// ---------------------------------------------------------------------------
// ECMAScript ("v" flag) to ICU regular expressions.

constexpr std::u16string_view kJsWhiteSpace =
    u"\\t\\n\\x{B}\\f\\r\\x{20}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
    u"\\x{205F}\\x{3000}\\x{FEFF}";
constexpr std::u16string_view kJsWordChars = u"a-zA-Z0-9_";

class RegexpTranslator {
 public:
  explicit RegexpTranslator(const U32& js) : js_(js) {}

  Result<icu::UnicodeString> run();

 private:
  char32_t at(size_t i) const { return i < js_.size() ? js_[i] : 0; }
  void emit(std::u16string_view s) {
    out_.append(reinterpret_cast<const UChar*>(s.data()), static_cast<int32_t>(s.size()));
  }
  void emit_cp(char32_t c) { out_.append(static_cast<UChar32>(c)); }
  void emit_escaped_literal(char32_t c) {
    // \x{...} means the code point itself in every ICU context
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\x{%X}", static_cast<unsigned>(c));
    out_.append(icu::UnicodeString(buf, -1, US_INV));
  }
  bool escape(size_t& i);

  const U32& js_;
  icu::UnicodeString out_;
  int class_depth_ = 0;
};

bool is_syntax_character(char32_t c) {
  switch (c) {
    case '^': case '$': case '\\': case '.': case '*': case '+': case '?': case '(': case ')':
    case '[': case ']': case '{': case '}': case '|': case '/':
      return true;
    default:
      return false;
  }
}

bool is_hex32(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// One escape at js_[i] == '\\'; advances i past it.
bool RegexpTranslator::escape(size_t& i) {
  const bool in_class = class_depth_ > 0;
  const char32_t d = at(i + 1);
  if (i + 1 >= js_.size()) return false;
  i += 2;
  switch (d) {
    case 'd':
      emit(u"[0-9]");
      return true;
    case 'D':
      emit(u"[^0-9]");
      return true;
    case 'w':
      emit(u"[");
      emit(kJsWordChars);
      emit(u"]");
      return true;
    case 'W':
      emit(u"[^");
      emit(kJsWordChars);
      emit(u"]");
      return true;
    case 's':
      emit(u"[");
      emit(kJsWhiteSpace);
      emit(u"]");
      return true;
    case 'S':
      emit(u"[^");
      emit(kJsWhiteSpace);
      emit(u"]");
      return true;
    case 'b':
      if (in_class)
        emit_escaped_literal(8);
      else
        emit(u"(?:(?<=[a-zA-Z0-9_])(?![a-zA-Z0-9_])|(?<![a-zA-Z0-9_])(?=[a-zA-Z0-9_]))");
      return true;
    case 'B':
      if (in_class) return false;
      emit(u"(?:(?<=[a-zA-Z0-9_])(?=[a-zA-Z0-9_])|(?<![a-zA-Z0-9_])(?![a-zA-Z0-9_]))");
      return true;
    case 'f':
      emit_escaped_literal(0xC);
      return true;
    case 'n':
      emit_escaped_literal(0xA);
      return true;
    case 'r':
      emit_escaped_literal(0xD);
      return true;
    case 't':
      emit_escaped_literal(0x9);
      return true;
    case 'v':
      emit_escaped_literal(0xB);
      return true;
    case 'c': {
      const char32_t l = at(i);
      if (!((l >= 'a' && l <= 'z') || (l >= 'A' && l <= 'Z'))) return false;
      ++i;
      emit_escaped_literal(l % 32);
      return true;
    }
    case '0':
      if (is_ascii_digit(at(i))) return false;
      emit_escaped_literal(0);
      return true;
    case 'k': {
      if (in_class || at(i) != '<') return false;
      const size_t close = js_.find('>', i);
      if (close == U32::npos) return false;
      emit(u"\\k");
      for (size_t k = i; k <= close; ++k) emit_cp(js_[k]);
      i = close + 1;
      return true;
    }
    case 'p':
    case 'P': {
      if (at(i) != '{') return false;
      const size_t close = js_.find('}', i);
      if (close == U32::npos) return false;
      emit_cp('\\');
      emit_cp(d);
      for (size_t k = i; k <= close; ++k) emit_cp(js_[k]);
      i = close + 1;
      return true;
    }
    case 'u': {
      auto read4 = [&](size_t at_index, char32_t& v) {
        v = 0;
        for (size_t k = at_index; k < at_index + 4; ++k) {
          if (!is_hex32(at(k))) return false;
          const char32_t h = at(k);
          v = v * 16 + (is_ascii_digit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
        }
        return true;
      };
      if (at(i) == '{') {
        char32_t v = 0;
        size_t k = i + 1;
        if (!is_hex32(at(k))) return false;
        while (is_hex32(at(k))) {
          const char32_t h = at(k);
          v = v * 16 + (is_ascii_digit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
          if (v > 0x10FFFF) return false;
          ++k;
        }
        if (at(k) != '}') return false;
        i = k + 1;
        emit_escaped_literal(v);
        return true;
      }
      char32_t v;
      if (!read4(i, v)) return false;
      i += 4;
      char32_t low;
      if (v >= 0xD800 && v <= 0xDBFF && at(i) == '\\' && at(i + 1) == 'u' && read4(i + 2, low) &&
          low >= 0xDC00 && low <= 0xDFFF) {
        v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
        i += 6;
      }
      emit_escaped_literal(v);
      return true;
    }
    case 'x': {
      if (!is_hex32(at(i)) || !is_hex32(at(i + 1))) return false;
      const char32_t h = at(i), l = at(i + 1);
      const char32_t v = (is_ascii_digit(h) ? h - '0' : (h | 0x20) - 'a' + 10) * 16 +
                         (is_ascii_digit(l) ? l - '0' : (l | 0x20) - 'a' + 10);
      i += 2;
      emit_escaped_literal(v);
      return true;
    }
    default:
      break;
  }
  if (d >= '1' && d <= '9') {
    if (in_class) return false;
    emit_cp('\\');
    emit_cp(d);
    while (is_ascii_digit(at(i))) emit_cp(js_[i++]);
    return true;
  }
  if (is_syntax_character(d) || (in_class && d == '-')) {
    emit_escaped_literal(d);
    return true;
  }
  // Inside a class the "v" flag also lets these punctuators be escaped.
  if (in_class) {
    switch (d) {
      case '&': case '!': case '#': case '%': case ',': case ':': case ';': case '<': case '=':
      case '>': case '@': case '`': case '~':
        emit_escaped_literal(d);
        return true;
      default:
        break;
    }
  }
  return false;  // an identity escape the "v" flag refuses
}

Result<icu::UnicodeString> RegexpTranslator::run() {
  const auto fail = [] { return base::err("invalid regular expression in pattern"); };
  size_t i = 0;
  while (i < js_.size()) {
    const char32_t c = js_[i];
    if (c == '\\') {
      if (!escape(i)) return fail();
      continue;
    }
    if (class_depth_ > 0) {
      if (c == ']') {
        --class_depth_;
        emit_cp(']');
        ++i;
        continue;
      }
      if (c == '[') {
        ++class_depth_;
        emit_cp('[');
        ++i;
        if (at(i) == '^') {
          emit_cp('^');
          ++i;
        }
        continue;
      }
      // Set operators pass through; ICU spells them the same way.
      if ((c == '&' && at(i + 1) == '&') || (c == '-' && at(i + 1) == '-')) {
        if (at(i + 2) == c) return fail();
        emit_cp(c);
        emit_cp(c);
        i += 2;
        continue;
      }
      switch (c) {
        case '(': case ')': case '{': case '}': case '/': case '|':
          return fail();  // must be escaped in a "v" class
        default:
          break;
      }
      // reserved double punctuators
      if (at(i + 1) == c) {
        switch (c) {
          case '!': case '#': case '$': case '%': case '*': case '+': case ',': case '.':
          case ':': case ';': case '<': case '=': case '>': case '?': case '@': case '^':
          case '`': case '~':
            return fail();
          default:
            break;
        }
      }
      if (c == '-') {
        emit_cp('-');  // a range
      } else if (c < 0x80 && !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                               is_ascii_digit(c))) {
        emit_escaped_literal(c);
      } else {
        emit_cp(c);
      }
      ++i;
      continue;
    }
    switch (c) {
      case '[': {
        ++i;
        const bool negated = at(i) == '^';
        if (negated) ++i;
        if (at(i) == ']') {
          // [] matches nothing, [^] anything
          emit(negated ? u"[\\x{0}-\\x{10FFFF}]" : u"(?!)");
          ++i;
          continue;
        }
        ++class_depth_;
        emit(negated ? u"[^" : u"[");
        continue;
      }
      case '.':
        emit(u"[^\\n\\r\\x{2028}\\x{2029}]");
        ++i;
        continue;
      case '$':
        emit(u"\\z");
        ++i;
        continue;
      case '(':
        if (at(i + 1) == '?') {
          const char32_t k = at(i + 2);
          const bool lookbehind = k == '<' && (at(i + 3) == '=' || at(i + 3) == '!');
          if (!(k == ':' || k == '=' || k == '!' || k == '<' || lookbehind)) return fail();
        }
        emit_cp('(');
        ++i;
        continue;
      case '{': {
        // only as a quantifier: {n}, {n,} or {n,m}
        size_t k = i + 1;
        if (!is_ascii_digit(at(k))) return fail();
        while (is_ascii_digit(at(k))) ++k;
        if (at(k) == ',') {
          ++k;
          while (is_ascii_digit(at(k))) ++k;
        }
        if (at(k) != '}') return fail();
        for (; i <= k; ++i) emit_cp(js_[i]);
        continue;
      }
      case '}':
      case ']':
        return fail();
      default:
        emit_cp(c);
        ++i;
        continue;
    }
  }
  if (class_depth_ != 0) return fail();
  return out_;
}

// ---------------------------------------------------------------------------
// Components

// In the engine's own steps, each of the order of a millisecond: far beyond
// any sane match of a URL component.
constexpr int32_t kMatchTimeLimit = 200;

struct Component {
  std::string pattern_string;
  std::unique_ptr<icu::RegexPattern> regexp;
  bool has_regexp_groups = false;
  bool matches_everything = false;  // the pattern is "*"

  bool matches(std::string_view value) const {
    if (matches_everything) {
      // ".*" stops at line terminators; a component seldom holds one
      bool plain = true;
      for (char c : value)
        if (c == '\n' || c == '\r' || static_cast<unsigned char>(c) == 0xE2) {
          plain = false;
          break;
        }
      if (plain) return true;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(
        icu::StringPiece(value.data(), static_cast<int32_t>(value.size())));
    std::unique_ptr<icu::RegexMatcher> m(regexp->matcher(input, status));
    if (U_FAILURE(status)) return false;
    // Wildcards in a row can backtrack for ever on a long input; a match
    // that runs away is an error, and an error is no match.
    m->setTimeLimit(kMatchTimeLimit, status);
    const bool found = m->find(status);
    return U_SUCCESS(status) && found;
  }
};

// compile a component
Result<Component> compile_component(const std::string& input, const EncodingCallback& encode,
                                     const Options& options) {
  auto tokens = Tokenizer(to_u32(input), TokenizePolicy::Strict).run();
  if (!tokens) return std::move(tokens).take_error();
  auto parts = PatternParser(std::move(*tokens), encode, options).run();
  if (!parts) return std::move(parts).take_error();
  const U32 js = generate_regexp(*parts, options);
  auto icu_source = RegexpTranslator(js).run();
  if (!icu_source) return std::move(icu_source).take_error();
  Component c;
  UErrorCode status = U_ZERO_ERROR;
  UParseError pe;
  c.regexp.reset(icu::RegexPattern::compile(
      *icu_source, options.ignore_case ? UREGEX_CASE_INSENSITIVE : 0, pe, status));
  if (U_FAILURE(status) || !c.regexp)
    return base::err("invalid regular expression in pattern");
  c.pattern_string = to_utf8(generate_pattern_string(*parts, options));
  for (const Part& p : *parts)
    if (p.type == PartType::Regexp) c.has_regexp_groups = true;
  c.matches_everything = parts->size() == 1 && (*parts)[0].type == PartType::FullWildcard &&
                         (*parts)[0].prefix.empty() && (*parts)[0].suffix.empty() &&
                         (*parts)[0].modifier == Modifier::None;
  return c;
}

constexpr std::array<std::string_view, 6> kSpecialSchemes = {"ftp", "file", "http",
                                                             "https", "ws", "wss"};

bool is_special_scheme(std::string_view s) {
  for (auto x : kSpecialSchemes)
    if (x == s) return true;
  return false;
}

// protocol component matches a special scheme
bool matches_special_scheme(const Component& protocol) {
  for (auto s : kSpecialSchemes)
    if (protocol.matches(s)) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Canonicalisers (the encoding callbacks)

Result<std::string> canonicalize_protocol(const std::string& value) {
  if (value.empty()) return value;
  auto parsed = Url::parse(value + "://dummy.invalid/");
  if (!parsed) return base::err("invalid protocol");
  return std::string(parsed->scheme());
}

std::string canonicalize_userinfo(const std::string& value) {
  std::string out;
  detail::percent_encode(out, value, detail::kUserinfoSet);
  return out;
}

Result<std::string> canonicalize_hostname(const std::string& value,
                                          std::string_view protocol = "") {
  if (value.empty()) return value;
  return detail::canonicalize_hostname_override(value, protocol.empty() ? "https" : protocol);
}

Result<std::string> canonicalize_ipv6_hostname(const std::string& value) {
  std::string out;
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (!(is_hex32(u) || c == '[' || c == ']' || c == ':'))
      return base::err("invalid IPv6 host name");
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
  const std::string modified = leading_slash ? value : "/-" + value;
  std::string result = detail::canonicalize_path_override(modified);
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

EncodingCallback wrap(std::function<Result<std::string>(const std::string&)> f) {
  return [f = std::move(f)](const U32& v) -> Result<U32> {
    auto r = f(to_utf8(v));
    if (!r) return std::move(r).take_error();
    return to_u32(*r);
  };
}
EncodingCallback wrap_plain(std::string (*f)(const std::string&)) {
  return [f](const U32& v) -> Result<U32> { return to_u32(f(to_utf8(v))); };
}

// ---------------------------------------------------------------------------
// process a URLPatternInit

enum class InitType { Pattern, Url };

std::string process_base_url_string(std::string_view input, InitType type) {
  if (type != InitType::Pattern) return std::string(input);
  return to_utf8(escape_pattern_string(to_u32(input)));
}

// is an absolute pathname
bool is_absolute_pathname(std::string_view input, InitType type) {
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
    if (base_url && !base_url->has_opaque_path() && !is_absolute_pathname(pathname, type)) {
      const std::string base_path = process_base_url_string(base_url->pathname(), type);
      const size_t slash = base_path.rfind('/');
      if (slash != std::string::npos) pathname = base_path.substr(0, slash + 1) + pathname;
    }
    if (type == InitType::Pattern) {
      result.pathname = std::move(pathname);
    } else {
      const std::string protocol = result.protocol.value_or("");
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

// ---------------------------------------------------------------------------
// parse a constructor string

class ConstructorStringParser {
 public:
  explicit ConstructorStringParser(const U32& input) : input_(input) {}

  Result<PatternInit> run();

 private:
  enum class State {
    Init,
    Protocol,
    Authority,
    Username,
    Password,
    Hostname,
    Port,
    Pathname,
    Search,
    Hash,
    Done
  };

  const Token& safe_token(size_t index) const {
    return index < tokens_.size() ? tokens_[index] : tokens_.back();
  }
  bool is_non_special_pattern_char(size_t index, char32_t value) const {
    const Token& t = safe_token(index);
    if (t.value.size() != 1 || t.value[0] != value) return false;
    return t.type == TokenType::Char || t.type == TokenType::EscapedChar ||
           t.type == TokenType::InvalidChar;
  }
  bool is_protocol_suffix() const { return is_non_special_pattern_char(token_index_, ':'); }
  bool next_is_authority_slashes() const {
    return is_non_special_pattern_char(token_index_ + 1, '/') &&
           is_non_special_pattern_char(token_index_ + 2, '/');
  }
  bool is_identity_terminator() const { return is_non_special_pattern_char(token_index_, '@'); }
  bool is_password_prefix() const { return is_non_special_pattern_char(token_index_, ':'); }
  bool is_port_prefix() const { return is_non_special_pattern_char(token_index_, ':'); }
  bool is_pathname_start() const { return is_non_special_pattern_char(token_index_, '/'); }
  bool is_search_prefix() const {
    if (is_non_special_pattern_char(token_index_, '?')) return true;
    const Token& t = tokens_[token_index_];
    if (t.value != U"?") return false;
    if (token_index_ == 0) return true;
    const Token& previous = safe_token(token_index_ - 1);
    return !(previous.type == TokenType::Name || previous.type == TokenType::Regexp ||
             previous.type == TokenType::Close || previous.type == TokenType::Asterisk);
  }
  bool is_hash_prefix() const { return is_non_special_pattern_char(token_index_, '#'); }
  bool is_group_open() const { return tokens_[token_index_].type == TokenType::Open; }
  bool is_group_close() const { return tokens_[token_index_].type == TokenType::Close; }
  bool is_ipv6_open() const { return is_non_special_pattern_char(token_index_, '['); }
  bool is_ipv6_close() const { return is_non_special_pattern_char(token_index_, ']'); }

  std::string make_component_string() const {
    const Token& token = tokens_[token_index_];
    const size_t start = safe_token(component_start_).index;
    return to_utf8(std::u32string_view(input_).substr(start, token.index - start));
  }
  void rewind() {
    token_index_ = component_start_;
    token_increment_ = 0;
  }
  void rewind_and_set_state(State s) {
    rewind();
    state_ = s;
  }
  std::optional<std::string>* field(State s) {
    switch (s) {
      case State::Protocol: return &result_.protocol;
      case State::Username: return &result_.username;
      case State::Password: return &result_.password;
      case State::Hostname: return &result_.hostname;
      case State::Port: return &result_.port;
      case State::Pathname: return &result_.pathname;
      case State::Search: return &result_.search;
      case State::Hash: return &result_.hash;
      default: return nullptr;
    }
  }
  void change_state(State new_state, size_t skip);
  Result<void> compute_protocol_matches_special_scheme();

  const U32& input_;
  std::vector<Token> tokens_;
  PatternInit result_;
  size_t component_start_ = 0;
  size_t token_index_ = 0;
  size_t token_increment_ = 1;
  int group_depth_ = 0;
  int hostname_ipv6_bracket_depth_ = 0;
  bool protocol_matches_special_scheme_ = false;
  State state_ = State::Init;
};

void ConstructorStringParser::change_state(State new_state, size_t skip) {
  if (state_ != State::Init && state_ != State::Authority && state_ != State::Done)
    *field(state_) = make_component_string();
  if (state_ != State::Init && new_state != State::Done) {
    const bool from_before_host = state_ == State::Protocol || state_ == State::Authority ||
                                  state_ == State::Username || state_ == State::Password;
    const bool from_before_path =
        from_before_host || state_ == State::Hostname || state_ == State::Port;
    if (from_before_host &&
        (new_state == State::Port || new_state == State::Pathname ||
         new_state == State::Search || new_state == State::Hash) &&
        !result_.hostname)
      result_.hostname = "";
    if (from_before_path && (new_state == State::Search || new_state == State::Hash) &&
        !result_.pathname)
      result_.pathname = protocol_matches_special_scheme_ ? "/" : "";
    if ((from_before_path || state_ == State::Pathname) && new_state == State::Hash &&
        !result_.search)
      result_.search = "";
  }
  state_ = new_state;
  token_index_ += skip;
  component_start_ = token_index_;
  token_increment_ = 0;
}

Result<void> ConstructorStringParser::compute_protocol_matches_special_scheme() {
  auto c = compile_component(make_component_string(), wrap(canonicalize_protocol),
                             kDefaultOptions);
  if (!c) return std::move(c).take_error();
  protocol_matches_special_scheme_ = matches_special_scheme(*c);
  return base::ok();
}

Result<PatternInit> ConstructorStringParser::run() {
  auto tokens = Tokenizer(input_, TokenizePolicy::Lenient).run();
  if (!tokens) return std::move(tokens).take_error();
  tokens_ = std::move(*tokens);
  while (token_index_ < tokens_.size()) {
    token_increment_ = 1;
    if (tokens_[token_index_].type == TokenType::End) {
      if (state_ == State::Init) {
        rewind();
        if (is_hash_prefix())
          change_state(State::Hash, 1);
        else if (is_search_prefix())
          change_state(State::Search, 1);
        else
          change_state(State::Pathname, 0);
        token_index_ += token_increment_;
        continue;
      }
      if (state_ == State::Authority) {
        rewind_and_set_state(State::Hostname);
        token_index_ += token_increment_;
        continue;
      }
      change_state(State::Done, 0);
      break;
    }
    if (is_group_open()) {
      ++group_depth_;
      token_index_ += token_increment_;
      continue;
    }
    if (group_depth_ > 0) {
      if (is_group_close()) {
        --group_depth_;
      } else {
        token_index_ += token_increment_;
        continue;
      }
    }
    switch (state_) {
      case State::Init:
        if (is_protocol_suffix()) rewind_and_set_state(State::Protocol);
        break;
      case State::Protocol:
        if (is_protocol_suffix()) {
          if (auto r = compute_protocol_matches_special_scheme(); !r)
            return std::move(r).take_error();
          State next_state = State::Pathname;
          size_t skip = 1;
          if (next_is_authority_slashes()) {
            next_state = State::Authority;
            skip = 3;
          } else if (protocol_matches_special_scheme_) {
            next_state = State::Authority;
          }
          change_state(next_state, skip);
        }
        break;
      case State::Authority:
        if (is_identity_terminator())
          rewind_and_set_state(State::Username);
        else if (is_pathname_start() || is_search_prefix() || is_hash_prefix())
          rewind_and_set_state(State::Hostname);
        break;
      case State::Username:
        if (is_password_prefix())
          change_state(State::Password, 1);
        else if (is_identity_terminator())
          change_state(State::Hostname, 1);
        break;
      case State::Password:
        if (is_identity_terminator()) change_state(State::Hostname, 1);
        break;
      case State::Hostname:
        if (is_ipv6_open())
          ++hostname_ipv6_bracket_depth_;
        else if (is_ipv6_close())
          --hostname_ipv6_bracket_depth_;
        else if (is_port_prefix() && hostname_ipv6_bracket_depth_ == 0)
          change_state(State::Port, 1);
        else if (is_pathname_start())
          change_state(State::Pathname, 0);
        else if (is_search_prefix())
          change_state(State::Search, 1);
        else if (is_hash_prefix())
          change_state(State::Hash, 1);
        break;
      case State::Port:
        if (is_pathname_start())
          change_state(State::Pathname, 0);
        else if (is_search_prefix())
          change_state(State::Search, 1);
        else if (is_hash_prefix())
          change_state(State::Hash, 1);
        break;
      case State::Pathname:
        if (is_search_prefix())
          change_state(State::Search, 1);
        else if (is_hash_prefix())
          change_state(State::Hash, 1);
        break;
      case State::Search:
        if (is_hash_prefix()) change_state(State::Hash, 1);
        break;
      case State::Hash:
      case State::Done:
        break;
    }
    token_index_ += token_increment_;
  }
  if (result_.hostname && !result_.port) result_.port = "";
  return result_;
}

// hostname pattern is an IPv6 address
bool hostname_pattern_is_ipv6(std::string_view input) {
  if (input.size() < 2) return false;
  if (input[0] == '[') return true;
  if (input[0] == '{' && input[1] == '[') return true;
  if (input[0] == '\\' && input[1] == '[') return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Pattern

struct Pattern::Impl {
  Component protocol, username, password, hostname, port, pathname, search, hash;

  bool match(std::string_view protocol_v, std::string_view username_v,
             std::string_view password_v, std::string_view hostname_v, std::string_view port_v,
             std::string_view pathname_v, std::string_view search_v,
             std::string_view hash_v) const {
    return protocol.matches(protocol_v) && username.matches(username_v) &&
           password.matches(password_v) && hostname.matches(hostname_v) &&
           port.matches(port_v) && pathname.matches(pathname_v) && search.matches(search_v) &&
           hash.matches(hash_v);
  }
};

Pattern::Pattern(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;
Pattern::~Pattern() = default;

base::Result<PatternInit> Pattern::parse_constructor_string(std::string_view input) {
  const U32 text = to_u32(input);
  return ConstructorStringParser(text).run();
}

base::Result<Pattern> Pattern::compile(std::string_view constructor_string,
                                       std::optional<std::string_view> base_url,
                                       PatternOptions options) {
  auto init = parse_constructor_string(constructor_string);
  if (!init) return std::move(init).take_error();
  if (!base_url && !init->protocol)
    return base::err("a relative pattern needs a base URL");
  if (base_url) init->base_url = std::string(*base_url);
  return compile(*init, options);
}

base::Result<Pattern> Pattern::compile(const PatternInit& init, PatternOptions options) {
  auto processed_result = process_init(init, InitType::Pattern, PatternInit{});
  if (!processed_result) return std::move(processed_result).take_error();
  PatternInit& p = *processed_result;
  for (auto* f : {&p.protocol, &p.username, &p.password, &p.hostname, &p.port, &p.pathname,
                  &p.search, &p.hash})
    if (!*f) *f = "*";
  if (is_special_scheme(*p.protocol)) {
    const auto def = Url::default_port(*p.protocol);
    if (def && *p.port == std::to_string(*def)) p.port = "";
  }
  auto impl = std::make_unique<Impl>();
  auto take = [](Result<Component> r, Component& into) -> Result<void> {
    if (!r) return std::move(r).take_error();
    into = std::move(*r);
    return base::ok();
  };
  if (auto r = take(compile_component(*p.protocol, wrap(canonicalize_protocol), kDefaultOptions),
                    impl->protocol);
      !r)
    return std::move(r).take_error();
  if (auto r = take(compile_component(*p.username, wrap_plain(canonicalize_userinfo),
                                      kDefaultOptions),
                    impl->username);
      !r)
    return std::move(r).take_error();
  if (auto r = take(compile_component(*p.password, wrap_plain(canonicalize_userinfo),
                                      kDefaultOptions),
                    impl->password);
      !r)
    return std::move(r).take_error();
  const EncodingCallback host_encode =
      hostname_pattern_is_ipv6(*p.hostname)
          ? wrap(canonicalize_ipv6_hostname)
          : wrap([](const std::string& v) { return canonicalize_hostname(v); });
  if (auto r = take(compile_component(*p.hostname, host_encode, kHostnameOptions), impl->hostname);
      !r)
    return std::move(r).take_error();
  if (auto r = take(compile_component(*p.port,
                                      wrap([](const std::string& v) { return canonicalize_port(v); }),
                                      kDefaultOptions),
                    impl->port);
      !r)
    return std::move(r).take_error();
  Options compile_options = kDefaultOptions;
  compile_options.ignore_case = options.ignore_case;
  if (matches_special_scheme(impl->protocol)) {
    Options path_options = kPathnameOptions;
    path_options.ignore_case = options.ignore_case;
    if (auto r = take(compile_component(*p.pathname, wrap_plain(canonicalize_pathname),
                                        path_options),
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
    if (!b) return false;
    base = std::move(*b);
  }
  auto url = Url::parse(input, base ? &*base : nullptr);
  if (!url) return false;
  return test(*url);
}

bool Pattern::test(const Url& input) const {
  const std::string port = input.port() ? std::to_string(*input.port()) : std::string();
  return impl_->match(input.scheme(), input.username(), input.password(), input.hostname(), port,
                      input.pathname(), input.query(), input.fragment());
}

bool Pattern::test(const PatternInit& input) const {
  const PatternInit empty{"", "", "", "", "", "", "", "", std::nullopt};
  auto applied = process_init(input, InitType::Url, empty);
  if (!applied) return false;
  const PatternInit& a = *applied;
  return impl_->match(*a.protocol, *a.username, *a.password, *a.hostname, *a.port, *a.pathname,
                      *a.search, *a.hash);
}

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

// ---------------------------------------------------------------------------
// Glob

base::Result<Glob> Glob::compile(std::string_view pattern) {
  // fnmatch takes C strings; a NUL would cut the pattern short unnoticed.
  if (pattern.find('\0') != std::string_view::npos)
    return base::err("a glob pattern cannot hold a NUL byte");
  if (!pattern.empty() && pattern.back() == '\\') {
    size_t run = 0;
    for (size_t i = pattern.size(); i > 0 && pattern[i - 1] == '\\'; --i) ++run;
    if (run % 2 == 1) return base::err("a glob pattern cannot end in a lone backslash");
  }
  Glob g;
  g.source_ = std::string(pattern);
  return g;
}

bool Glob::matches(std::string_view label) const {
  if (label.find('\0') != std::string_view::npos) return false;
  const std::string l(label);
  return fnmatch(source_.c_str(), l.c_str(), 0) == 0;
}

}  // namespace url
