// URL Pattern's regular expressions: a part list generates an ECMAScript
// expression (written for the "v" flag), which is translated for ICU's
// engine, the constructs whose meaning differs between the two rewritten.
#include <cstdio>

#include "platform/url/pattern_internal.h"

namespace url::detail {

// generate a regular expression and name list (ECMAScript syntax). The name
// list (steps 2 and 3.3) is not kept: nothing reads the groups.
U32 generate_regexp(const std::vector<Part>& parts, const Options& options) {
  // 1.
  U32 result = U"^";
  // 3.
  for (const Part& part : parts) {
    // 3.1: fixed text, escaped; in a non-capturing group when it has a
    // modifier.
    if (part.type == PartType::FixedText) {
      // A bare literal needs no group; with a modifier, the non-capturing group makes "?", "*" or
      // "+" apply to the whole escaped text rather than only its last character.
      if (part.modifier == Modifier::None) {
        result += escape_regexp_string(part.value);
      } else {
        result += U"(?:" + escape_regexp_string(part.value) + U")" + modifier_string(part.modifier);
      }
      continue;
    }
    // 3.4-3.6: the part's expression (3.2 asserts).
    U32 regexp_value = part.value;
    // A Regexp part keeps the expression it was tokenized with. A segment wildcard's expression is
    // built from the options, and a full wildcard's is a fixed constant.
    if (part.type == PartType::SegmentWildcard)
      regexp_value = segment_wildcard_regexp(options);
    else if (part.type == PartType::FullWildcard)
      regexp_value = kFullWildcardRegexp;
    // 3.7: no prefix or suffix: the group itself, its modifier inside when
    // it repeats.
    if (part.prefix.empty() && part.suffix.empty()) {
      // Example: value "a" with "+" becomes "((?:a)+)", so the capture holds every repetition;
      // "(a)+" would capture only the last one. "?" matches at most once, so "(a)?" is enough.
      if (part.modifier == Modifier::None || part.modifier == Modifier::Optional)
        result += U"(" + regexp_value + U")" + modifier_string(part.modifier);
      else
        result += U"((?:" + regexp_value + U")" + modifier_string(part.modifier) + U")";
      continue;
    }
    // 3.8: prefix and suffix around the group, at most once.
    if (part.modifier == Modifier::None || part.modifier == Modifier::Optional) {
      // Example: prefix "/", value "x", modifier Optional gives "(?:/(x))?". The prefix is dropped
      // together with the group when the group is absent.
      result += U"(?:" + escape_regexp_string(part.prefix) + U"(" + regexp_value + U")" +
                escape_regexp_string(part.suffix) + U")" + modifier_string(part.modifier);
      continue;
    }
    // 3.11-3.23 (3.9-3.10 assert): repeated, the suffix and the prefix
    // between repetitions, all of it optional for "*".
    result += U"(?:" + escape_regexp_string(part.prefix) + U"((?:" + regexp_value + U")(?:" +
              escape_regexp_string(part.suffix) + escape_regexp_string(part.prefix) + U"(?:" +
              regexp_value + U"))*)" + escape_regexp_string(part.suffix) + U")";
    // Example: prefix "/", empty suffix, value "x", "*" gives "(?:/((?:x)(?:/(?:x))*))?". The
    // separator between repetitions is suffix then prefix. "+" omits the trailing "?", so at least
    // one repetition is required.
    if (part.modifier == Modifier::ZeroOrMore) result += U"?";
  }
  // 4-5.
  result += U"$";
  return result;
}

// ---------------------------------------------------------------------------
// ECMAScript ("v" flag) to ICU regular expressions.

namespace {

// ECMAScript's whitespace spelled out as code points for \s and \S, so ICU matches exactly this
// set; "\x{2000}-\x{200A}" is a range inside the brackets.
constexpr std::u16string_view kJsWhiteSpace =
    u"\\t\\n\\x{B}\\f\\r\\x{20}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
    u"\\x{205F}\\x{3000}\\x{FEFF}";
// ASCII-only word characters for \w and \W. The \b and \B lookarounds in escape() repeat this set
// inline, so a change here must be made there too.
constexpr std::u16string_view kJsWordChars = u"a-zA-Z0-9_";

// Makes one pass over js_, appending the ICU form to out_. Escapes are rewritten by escape(), and
// class_depth_ tracks nested "v"-flag classes. run() never resets out_ or the depth, so each
// object translates once.
class RegexpTranslator {
 public:
  // Only a reference is kept; translate_regexp builds and runs the translator within one
  // expression, while js is still alive.
  explicit RegexpTranslator(const U32& js) : js_(js) {}

  Result<icu::UnicodeString> run();

 private:
  // Lookahead past the end reads 0, so callers can test a few characters ahead without bounds
  // checks; 0 fails each comparison made against it.
  char32_t at(size_t i) const { return i < js_.size() ? js_[i] : 0; }
  void emit(std::u16string_view s) {
    // Passes the char16_t data as UChar, relying on both being 16-bit UTF-16 units.
    out_.append(reinterpret_cast<const UChar*>(s.data()), static_cast<int32_t>(s.size()));
  }
  // A code point above U+FFFF is appended as a surrogate pair.
  void emit_cp(char32_t c) { out_.append(static_cast<UChar32>(c)); }
  void emit_escaped_literal(char32_t c) {
    // \x{...} means the code point itself in every ICU context
    char buf[16];
    // Example: c = 0xC gives "\x{C}". The longest result, "\x{10FFFF}", is 10 characters plus the
    // terminator, within 16.
    std::snprintf(buf, sizeof buf, "\\x{%X}", static_cast<unsigned>(c));
    // US_INV reads the buffer as invariant ASCII, which snprintf's output here always is.
    out_.append(icu::UnicodeString(buf, -1, US_INV));
  }
  bool escape(size_t& i);

  const U32& js_;
  icu::UnicodeString out_;
  // Above zero inside a class. It decides how escapes such as \b translate and which characters
  // are refused.
  int class_depth_ = 0;
};

// ECMAScript's SyntaxCharacter set: these may be escaped as literals anywhere.
bool is_syntax_character(char32_t c) {
  switch (c) {
    case '^':
    case '$':
    case '\\':
    case '.':
    case '*':
    case '+':
    case '?':
    case '(':
    case ')':
    case '[':
    case ']':
    case '{':
    case '}':
    case '|':
    case '/':
      return true;
    default:
      return false;
  }
}

// One escape at js_[i] == '\\'; advances i past it.
bool RegexpTranslator::escape(size_t& i) {
  // Read before i moves; \b, \B, \k, backreferences and '-' mean different things inside a class.
  const bool in_class = class_depth_ > 0;
  const char32_t d = at(i + 1);
  // A lone trailing backslash is invalid.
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
      // \B has no meaning in a class.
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
      // Example: \cJ: 'J' is 0x4A, and 0x4A % 32 = 10, giving \x{A}; 'j' (0x6A) gives the same.
      emit_escaped_literal(l % 32);
      return true;
    }
    case '0':
      // \0 followed by a digit is refused, not read as NUL.
      if (is_ascii_digit(at(i))) return false;
      emit_escaped_literal(0);
      return true;
    case 'k': {
      if (in_class || at(i) != '<') return false;
      // The name and both angle brackets are copied unchanged, in the same \k<name> form ICU
      // accepts.
      const size_t close = js_.find('>', i);
      if (close == U32::npos) return false;
      emit(u"\\k");
      for (size_t k = i; k <= close; ++k) emit_cp(js_[k]);
      i = close + 1;
      return true;
    }
    case 'p':
    case 'P': {
      // The braces and property name pass to ICU as written.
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
          // (h | 0x20) lowercases an ASCII letter: 'F' (0x46) becomes 'f' (0x66), and 0x66 - 'a' +
          // 10 = 15.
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
      // Exactly two hex digits are required.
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
  // A backreference is copied with all following digits; it is refused inside a class.
  if (d >= '1' && d <= '9') {
    if (in_class) return false;
    emit_cp('\\');
    emit_cp(d);
    while (is_ascii_digit(at(i))) emit_cp(js_[i++]);
    return true;
  }
  // Emitted as a code point so ICU cannot read it as an operator or range.
  if (is_syntax_character(d) || (in_class && d == '-')) {
    emit_escaped_literal(d);
    return true;
  }
  // Inside a class the "v" flag also lets these punctuators be escaped.
  if (in_class) {
    switch (d) {
      case '&':
      case '!':
      case '#':
      case '%':
      case ',':
      case ':':
      case ';':
      case '<':
      case '=':
      case '>':
      case '@':
      case '`':
      case '~':
        emit_escaped_literal(d);
        return true;
      default:
        break;
    }
  }
  // For example, "\a" or, outside a class, "\-".
  return false;  // an identity escape the "v" flag refuses
}

Result<icu::UnicodeString> RegexpTranslator::run() {
  const auto fail = [] { return base::err("invalid regular expression in pattern"); };
  size_t i = 0;
  while (i < js_.size()) {
    const char32_t c = js_[i];
    if (c == '\\') {
      // escape() advances i itself.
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
        // A nested class may be negated.
        if (at(i) == '^') {
          emit_cp('^');
          ++i;
        }
        continue;
      }
      // Set operators pass through; ICU spells them the same way.
      if ((c == '&' && at(i + 1) == '&') || (c == '-' && at(i + 1) == '-')) {
        // A tripled operator such as "&&&" or "---" is refused.
        if (at(i + 2) == c) return fail();
        emit_cp(c);
        emit_cp(c);
        i += 2;
        continue;
      }
      switch (c) {
        case '(':
        case ')':
        case '{':
        case '}':
        case '/':
        case '|':
          return fail();  // must be escaped in a "v" class
        default:
          break;
      }
      // reserved double punctuators
      if (at(i + 1) == c) {
        switch (c) {
          case '!':
          case '#':
          case '$':
          case '%':
          case '*':
          case '+':
          case ',':
          case '.':
          case ':':
          case ';':
          case '<':
          case '=':
          case '>':
          case '?':
          case '@':
          case '^':
          case '`':
          case '~':
            return fail();
          default:
            break;
        }
      }
      // A single '-' is a range; "--" was handled above.
      if (c == '-') {
        emit_cp('-');  // a range
      } else if (c < 0x80 &&
                 !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_ascii_digit(c))) {
        // Other ASCII punctuation, such as a single '&', becomes \x{..} so ICU's set syntax treats
        // it as a literal.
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
        // Excludes only ECMAScript's line terminators.
        emit(u"[^\\n\\r\\x{2028}\\x{2029}]");
        ++i;
        continue;
      case '$':
        // \z matches only at the very end of the input.
        emit(u"\\z");
        ++i;
        continue;
      case '(':
        if (at(i + 1) == '?') {
          const char32_t k = at(i + 2);
          // "(?<" is accepted both for lookbehinds and for named groups; other "(?" forms, such as
          // inline flags, fail.
          const bool lookbehind = k == '<' && (at(i + 3) == '=' || at(i + 3) == '!');
          if (!(k == ':' || k == '=' || k == '!' || k == '<' || lookbehind)) return fail();
        }
        emit_cp('(');
        ++i;
        continue;
      case '{': {
        // only as a quantifier: {n}, {n,} or {n,m}
        size_t k = i + 1;
        // Outside a class '{' must open a quantifier; a literal brace must be escaped.
        if (!is_ascii_digit(at(k))) return fail();
        while (is_ascii_digit(at(k))) ++k;
        if (at(k) == ',') {
          ++k;
          while (is_ascii_digit(at(k))) ++k;
        }
        if (at(k) != '}') return fail();
        // Copies the quantifier as written, leaving i just past '}'.
        for (; i <= k; ++i) emit_cp(js_[i]);
        continue;
      }
      // An unmatched closing brace or bracket is refused.
      case '}':
      case ']':
        return fail();
      default:
        emit_cp(c);
        ++i;
        continue;
    }
  }
  // An unclosed class is an error.
  if (class_depth_ != 0) return fail();
  return out_;
}

}  // namespace

Result<icu::UnicodeString> translate_regexp(const U32& js) { return RegexpTranslator(js).run(); }

}  // namespace url::detail
