// URL Pattern's pattern parser: a pattern string's tokens become a part
// list, and a part list gives back the normalized pattern string.
#include "platform/url/pattern_internal.h"

namespace url::detail {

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
      case '.':
      case '+':
      case '*':
      case '?':
      case '^':
      case '$':
      case '{':
      case '}':
      case '(':
      case ')':
      case '[':
      case ']':
      case '|':
      case '/':
      case '\\':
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
      case '+':
      case '*':
      case '?':
      case ':':
      case '{':
      case '}':
      case '(':
      case ')':
      case '\\':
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

namespace {

// A pattern parser, its helpers named as the Standard names them.
class PatternParser {
 public:
  PatternParser(std::vector<Token> tokens, EncodingCallback encode, const Options& options)
      : tokens_(std::move(tokens)),
        encode_(std::move(encode)),
        segment_wildcard_regexp_(segment_wildcard_regexp(options)),
        options_(options) {}

  Result<std::vector<Part>> run();

 private:
  // try to consume a token (and, where a failure follows a null, consume a
  // required token)
  const Token* try_consume(TokenType type) {
    if (index_ >= tokens_.size()) return nullptr;
    const Token& t = tokens_[index_];
    if (t.type != type) return nullptr;
    ++index_;
    return &t;
  }
  // try to consume a modifier token
  const Token* try_consume_modifier() {
    if (const Token* t = try_consume(TokenType::OtherModifier)) return t;
    return try_consume(TokenType::Asterisk);
  }
  // try to consume a regexp or wildcard token
  const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
    const Token* t = try_consume(TokenType::Regexp);
    if (!name_token && !t) t = try_consume(TokenType::Asterisk);
    return t;
  }
  // consume text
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
  // maybe add a part from the pending fixed value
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

// add a part
Result<void> PatternParser::add_part(const U32& prefix, const Token* name_token,
                                     const Token* regexp_or_wildcard_token, const U32& suffix,
                                     const Token* modifier_token) {
  // 1-2: the modifier.
  Modifier modifier = Modifier::None;
  if (modifier_token) {
    if (modifier_token->value == U"?")
      modifier = Modifier::Optional;
    else if (modifier_token->value == U"*")
      modifier = Modifier::ZeroOrMore;
    else if (modifier_token->value == U"+")
      modifier = Modifier::OneOrMore;
  }
  // 3. Plain text joins the pending fixed value.
  if (!name_token && !regexp_or_wildcard_token && modifier == Modifier::None) {
    pending_fixed_value_ += prefix;
    return base::ok();
  }
  // 4.
  if (auto r = maybe_add_part_from_pending_fixed_value(); !r) return r;
  // 5. Text with a modifier is a fixed-text part of its own.
  if (!name_token && !regexp_or_wildcard_token) {
    if (prefix.empty()) return base::ok();
    auto encoded = encode_(prefix);
    if (!encoded) return std::move(encoded).take_error();
    parts_.push_back(Part{PartType::FixedText, std::move(*encoded), modifier, {}, {}, {}});
    return base::ok();
  }
  // 6-9: the regexp value.
  U32 regexp_value;
  if (!regexp_or_wildcard_token)
    regexp_value = segment_wildcard_regexp_;
  else if (regexp_or_wildcard_token->type == TokenType::Asterisk)
    regexp_value = kFullWildcardRegexp;
  else
    regexp_value = regexp_or_wildcard_token->value;
  // 10-12: the type; a wildcard keeps no value.
  PartType type = PartType::Regexp;
  if (regexp_value == segment_wildcard_regexp_) {
    type = PartType::SegmentWildcard;
    regexp_value.clear();
  } else if (regexp_value == kFullWildcardRegexp) {
    type = PartType::FullWildcard;
    regexp_value.clear();
  }
  // 13-15: the name, or the next number.
  U32 name;
  if (name_token) {
    name = name_token->value;
  } else if (regexp_or_wildcard_token) {
    for (char c : std::to_string(next_numeric_name_)) name.push_back(static_cast<char32_t>(c));
    ++next_numeric_name_;
  }
  // 16. is a duplicate name: a failure.
  for (const Part& p : parts_)
    if (p.name == name && p.type != PartType::FixedText)
      return base::err("duplicate group name in pattern");
  // 17-20.
  auto encoded_prefix = encode_(prefix);
  if (!encoded_prefix) return std::move(encoded_prefix).take_error();
  auto encoded_suffix = encode_(suffix);
  if (!encoded_suffix) return std::move(encoded_suffix).take_error();
  parts_.push_back(Part{type, std::move(regexp_value), modifier, std::move(name),
                        std::move(*encoded_prefix), std::move(*encoded_suffix)});
  return base::ok();
}

// parse a pattern string, step 3 onwards (1-2 in parse_pattern_string below)
Result<std::vector<Part>> PatternParser::run() {
  // 3.
  while (index_ < tokens_.size()) {
    // 3.1-3.3.
    const Token* char_token = try_consume(TokenType::Char);
    const Token* name_token = try_consume(TokenType::Name);
    const Token* regexp_or_wildcard_token = try_consume_regexp_or_wildcard(name_token);
    // 3.4: a name or a regular expression, after at most one character: that
    // character is its prefix when it is the options' prefix code point,
    // else fixed text (3.4.3).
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
    // 3.5-3.7: a character or an escaped character is fixed text.
    const Token* fixed_token = char_token;
    if (!fixed_token) fixed_token = try_consume(TokenType::EscapedChar);
    if (fixed_token) {
      pending_fixed_value_ += fixed_token->value;
      continue;
    }
    // 3.8-3.9: a group: text, a name and a regular expression, text, '}'
    // (3.9.5: required), and a modifier.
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
    // 3.10-3.11: nothing else may come but the end.
    if (auto r = maybe_add_part_from_pending_fixed_value(); !r) return std::move(r).take_error();
    if (!try_consume(TokenType::End)) return base::err("unexpected token in pattern");
  }
  // 4.
  return std::move(parts_);
}

}  // namespace

// parse a pattern string, 1-2: a pattern parser over the strict tokens.
Result<std::vector<Part>> parse_pattern_string(const U32& input, const EncodingCallback& encode,
                                               const Options& options) {
  auto tokens = tokenize(input, TokenizePolicy::Strict);
  if (!tokens) return std::move(tokens).take_error();
  return PatternParser(std::move(*tokens), encode, options).run();
}

// generate a pattern string
U32 generate_pattern_string(const std::vector<Part>& parts, const Options& options) {
  // 1.
  U32 result;
  // 2-3.
  for (size_t i = 0; i < parts.size(); ++i) {
    // 3.1-3.3.
    const Part& part = parts[i];
    const Part* previous = i > 0 ? &parts[i - 1] : nullptr;
    const Part* next = i + 1 < parts.size() ? &parts[i + 1] : nullptr;
    // 3.4: fixed text, escaped, in braces when it has a modifier.
    if (part.type == PartType::FixedText) {
      if (part.modifier == Modifier::None) {
        result += escape_pattern_string(part.value);
        continue;
      }
      // Appended piece by piece: GCC 12 at -O3 takes "literal" + temporary for
      // an overlapping copy (a false -Wrestrict).
      result += U'{';
      result += escape_pattern_string(part.value);
      result += U'}';
      result += modifier_string(part.modifier);
      continue;
    }
    // 3.5.
    const bool custom_name = !part.name.empty() && !is_ascii_digit(part.name[0]);
    // 3.6-3.8: braces where the text around the part would read otherwise.
    bool needs_grouping =
        !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
    if (!needs_grouping && custom_name && part.type == PartType::SegmentWildcard &&
        part.modifier == Modifier::None && next && next->prefix.empty() && next->suffix.empty()) {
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
    // 3.10-3.12 (3.9 asserts).
    if (needs_grouping) result += U"{";
    result += escape_pattern_string(part.prefix);
    if (custom_name) result += U":" + part.name;
    // 3.13-3.15: the part's own text.
    if (part.type == PartType::Regexp) {
      result += U"(" + part.value + U")";
    } else if (part.type == PartType::SegmentWildcard && !custom_name) {
      result += U'(';
      result += segment_wildcard_regexp(options);
      result += U')';
    } else if (part.type == PartType::FullWildcard) {
      if (!custom_name &&
          (!previous || previous->type == PartType::FixedText ||
           previous->modifier != Modifier::None || needs_grouping || !part.prefix.empty()))
        result += U"*";
      else
        result += U"(" + kFullWildcardRegexp + U")";
    }
    // 3.16: a suffix that would read as more of the name is escaped.
    if (part.type == PartType::SegmentWildcard && custom_name && !part.suffix.empty() &&
        is_valid_name_code_point(part.suffix[0], false))
      result += U"\\";
    // 3.17-3.19.
    result += escape_pattern_string(part.suffix);
    if (needs_grouping) result += U"}";
    result += modifier_string(part.modifier);
  }
  // 4.
  return result;
}

}  // namespace url::detail
