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

}  // namespace

Result<std::vector<Token>> tokenize(const U32& input, TokenizePolicy policy) {
  return Tokenizer(input, policy).run();
}

}  // namespace url::detail
