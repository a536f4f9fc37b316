// URL Pattern's tokenizer, and the code-point helpers the other pieces use:
// patterns are tokenized as code points, not bytes.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "platform/url/pattern_internal.h"

namespace url::detail {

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

// valid name code point
bool is_valid_name_code_point(char32_t c, bool first) {
  if (c == '$' || c == '_') return true;
  if (first) return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_START);
  return c == 0x200C || c == 0x200D ||
         u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_CONTINUE);
}

namespace {

// A tokenizer, its helpers named as the Standard names them.
class Tokenizer {
 public:
  Tokenizer(const U32& input, TokenizePolicy policy) : input_(input), policy_(policy) {}

  Result<std::vector<Token>> run();

 private:
  // get the next code point
  void get_next_code_point() { code_point_ = input_[next_index_++]; }
  // seek and get the next code point
  void seek_and_get_next_code_point(size_t index) {
    next_index_ = index;
    get_next_code_point();
  }
  // add a token
  void add_token(TokenType type, size_t next_position, size_t value_position, size_t value_length) {
    tokens_.push_back(Token{type, index_, input_.substr(value_position, value_length)});
    index_ = next_position;
  }
  // add a token with default length
  void add_token(TokenType type, size_t next_position, size_t value_position) {
    add_token(type, next_position, value_position, next_position - value_position);
  }
  // add a token with default position and length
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

// tokenize, steps 4-6 (1-3 are the constructor). A tokenizing error under
// the strict policy throws in the Standard; here it is a failure.
Result<std::vector<Token>> Tokenizer::run() {
  const auto fail = [] { return base::err("invalid pattern syntax"); };
  // 4.
  while (index_ < input_.size()) {
    // 4.1.
    seek_and_get_next_code_point(index_);
    const char32_t cp = code_point_;
    // 4.2: '*'.
    if (cp == '*') {
      add_token(TokenType::Asterisk);
      continue;
    }
    // 4.3: '+' or '?'.
    if (cp == '+' || cp == '?') {
      add_token(TokenType::OtherModifier);
      continue;
    }
    // 4.4: '\' escapes the next code point (4.4.2-4.4.5), and is an error
    // at the end (4.4.1).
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
    // 4.5: '{'.
    if (cp == '{') {
      add_token(TokenType::Open);
      continue;
    }
    // 4.6: '}'.
    if (cp == '}') {
      add_token(TokenType::Close);
      continue;
    }
    // 4.7: ':' and a name: the longest run of valid name code points
    // (4.7.1-4.7.3); none is an error (4.7.4).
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
    // 4.8: '(' and a regular expression up to the matching ')'.
    if (cp == '(') {
      // 4.8.1-4.8.4 (failed is the Standard's error).
      int depth = 1;
      size_t regexp_position = next_index_;
      const size_t regexp_start = regexp_position;
      bool failed = false;
      // 4.8.5.
      while (regexp_position < input_.size()) {
        seek_and_get_next_code_point(regexp_position);
        // 4.8.5.2: only ASCII.
        if (code_point_ > 0x7F) {
          if (!error(regexp_start, index_)) return fail();
          failed = true;
          break;
        }
        // 4.8.5.3: no '?' first.
        if (regexp_position == regexp_start && code_point_ == '?') {
          if (!error(regexp_start, index_)) return fail();
          failed = true;
          break;
        }
        // 4.8.5.4: '\' and an ASCII code point, not at the end.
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
        // 4.8.5.5: ')' closes a group, the last one the expression.
        if (code_point_ == ')') {
          if (--depth == 0) {
            regexp_position = next_index_;
            break;
          }
        } else if (code_point_ == '(') {
          // 4.8.5.6: a group inside must be non-capturing: "(?".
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
        // 4.8.5.7.
        regexp_position = next_index_;
      }
      // 4.8.6.
      if (failed) continue;
      // 4.8.7: an unclosed group is an error.
      if (depth != 0) {
        if (!error(regexp_start, index_)) return fail();
        continue;
      }
      // 4.8.8-4.8.9: so is an empty expression.
      const size_t regexp_length = regexp_position - regexp_start - 1;
      if (regexp_length == 0) {
        if (!error(regexp_start, index_)) return fail();
        continue;
      }
      // 4.8.10.
      add_token(TokenType::Regexp, regexp_position, regexp_start, regexp_length);
      continue;
    }
    // 4.9: any other code point.
    add_token(TokenType::Char);
  }
  // 5-6.
  add_token(TokenType::End, index_, index_);
  return std::move(tokens_);
}

}  // namespace

Result<std::vector<Token>> tokenize(const U32& input, TokenizePolicy policy) {
  return Tokenizer(input, policy).run();
}

}  // namespace url::detail
