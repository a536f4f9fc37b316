#include "platform/webview/payload.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace webview {

namespace {

// The reader below only takes bodies it is sure of; on anything unusual it
// gives up and the JSON reader reads the whole body, so a body is never
// accepted, refused or read differently than the JSON reader would.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  std::optional<Json> object() {
    // The reader skips a byte order mark at the very start, as we do.
    if (end_ - p_ >= 3 && std::string_view(p_, 3) == "\xEF\xBB\xBF") p_ += 3;
    skip_space();
    if (!take('{')) return std::nullopt;
    Json result = Json::object();
    skip_space();
    if (!take('}')) {
      for (;;) {
        std::string key;
        if (!key_string(key)) return std::nullopt;
        skip_space();
        if (!take(':')) return std::nullopt;
        skip_space();
        auto value = member_value();
        if (!value) return std::nullopt;
        // As the JSON reader does: a repeated key keeps its last value.
        result[std::move(key)] = std::move(*value);
        skip_space();
        if (take(',')) {
          skip_space();
          continue;
        }
        if (take('}')) break;
        return std::nullopt;
      }
    }
    skip_space();
    if (p_ != end_) return std::nullopt;
    return result;
  }

 private:
  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  void skip_space() {
    while (p_ != end_ && is_space(*p_)) ++p_;
  }
  bool take(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  // The four hex digits after "\u"; -1 when they are not.
  int code_unit() {
    if (end_ - p_ < 4) return -1;
    int unit = 0;
    for (int i = 0; i < 4; ++i) {
      int digit = hex_digit(p_[i]);
      if (digit < 0) return -1;
      unit = unit * 16 + digit;
    }
    p_ += 4;
    return unit;
  }
  static void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  // Length of the well-formed UTF-8 sequence at p_ whose lead byte is not
  // ASCII, or 0: no overlong forms, no surrogates, nothing above U+10FFFF.
  size_t utf8_sequence() const {
    auto byte = [&](ptrdiff_t i) { return static_cast<unsigned char>(p_[i]); };
    auto in = [&](ptrdiff_t i, unsigned lo, unsigned hi) {
      return end_ - p_ > i && byte(i) >= lo && byte(i) <= hi;
    };
    unsigned lead = byte(0);
    if (lead >= 0xC2 && lead <= 0xDF) return in(1, 0x80, 0xBF) ? 2 : 0;
    if (lead == 0xE0) return in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
    if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF)
      return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
    if (lead == 0xED) return in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF) ? 3 : 0;
    if (lead == 0xF0) return in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
    if (lead >= 0xF1 && lead <= 0xF3)
      return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
    if (lead == 0xF4) return in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
    return 0;
  }

  // A JSON string at p_, decoded.
  bool key_string(std::string& out) {
    if (!take('"')) return false;
    for (;;) {
      if (p_ == end_) return false;
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c < 0x80 && c != '\\') {
        out += static_cast<char>(c);
        ++p_;
        continue;
      }
      if (c >= 0x80) {
        size_t n = utf8_sequence();
        if (n == 0) return false;
        out.append(p_, n);
        p_ += n;
        continue;
      }
      ++p_;  // the backslash
      if (p_ == end_) return false;
      char e = *p_++;
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          int unit = code_unit();
          if (unit < 0) return false;
          uint32_t cp = static_cast<uint32_t>(unit);
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low half alone
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (!take('\\') || !take('u')) return false;
            int low = code_unit();
            if (low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default:
          return false;
      }
    }
  }

  // A non-empty array of plainly written integers 0 to 255, read into
  // `out`; on anything else false, and p_ is left where it was.
  bool byte_array(std::vector<uint8_t>& out) {
    const char* q = p_ + 1;  // past '['
    const char* const end = end_;
    while (q != end && is_space(*q)) ++q;
    if (q == end || *q == ']') return false;  // an empty array stays an array
    // At least one digit and one separator per element.
    out.resize(static_cast<size_t>(end - q + 1) / 2);
    uint8_t* dst = out.data();
    size_t n = 0;
    for (;;) {
      if (q == end) return false;
      unsigned value = static_cast<unsigned char>(*q) - unsigned{'0'};
      if (value > 9) return false;
      ++q;
      if (value != 0) {  // "0" takes no more digits: "01" is no JSON number
        unsigned digit;
        if (q != end && (digit = static_cast<unsigned char>(*q) - unsigned{'0'}) <= 9) {
          value = value * 10 + digit;
          ++q;
          if (q != end && (digit = static_cast<unsigned char>(*q) - unsigned{'0'}) <= 9) {
            value = value * 10 + digit;
            ++q;
            if (value > 255) return false;
          }
        }
      }
      dst[n++] = static_cast<uint8_t>(value);
      if (q == end) return false;
      char c = *q;
      if (c == ',') {
        ++q;
        while (q != end && is_space(*q)) ++q;
        continue;
      }
      while (is_space(c)) {
        if (++q == end) return false;
        c = *q;
      }
      if (c == ',') {
        ++q;
        while (q != end && is_space(*q)) ++q;
        continue;
      }
      if (c != ']') return false;  // a fourth digit, a fraction, an exponent, …
      ++q;
      break;
    }
    out.resize(n);
    out.shrink_to_fit();
    p_ = q;
    return true;
  }

  // Where the value at p_ ends, without judging it: the JSON reader does
  // that on the slice.
  bool skip_value() {
    if (p_ == end_) return false;
    char first = *p_;
    if (first == '"') return skip_string();
    if (first == '[' || first == '{') {
      size_t depth = 0;
      while (p_ != end_) {
        char c = *p_;
        if (c == '"') {
          if (!skip_string()) return false;
          continue;
        }
        ++p_;
        if (c == '[' || c == '{') {
          ++depth;
        } else if (c == ']' || c == '}') {
          if (--depth == 0) return true;
        }
      }
      return false;
    }
    // A number or a literal. Only those may start here, so a byte order
    // mark, which the reader skips only at the start of the text, never
    // starts a slice. The reader takes a NUL byte for the end of the text:
    // one must not end a slice early that in the whole body ends nothing.
    if (first != '-' && (first < '0' || first > '9') && first != 't' && first != 'f' &&
        first != 'n')
      return false;
    while (p_ != end_ && !is_space(*p_) && *p_ != ',' && *p_ != '}' && *p_ != ']' && *p_ != '\0')
      ++p_;
    return true;
  }
  bool skip_string() {
    ++p_;  // the opening quote
    while (p_ != end_) {
      char c = *p_++;
      if (c == '"') return true;
      if (c == '\\') {
        if (p_ == end_) return false;
        ++p_;
      }
    }
    return false;
  }

  std::optional<Json> member_value() {
    if (p_ != end_ && *p_ == '[') {
      std::vector<uint8_t> bytes;
      if (byte_array(bytes)) return Json::binary(std::move(bytes));
    }
    const char* start = p_;
    if (!skip_value()) return std::nullopt;
    Json value = Json::parse(start, p_, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
  }

  const char* p_;
  const char* end_;
};

}  // namespace

base::Result<Json> parse_call_args(std::string_view body) {
  if (auto read = Scanner(body).object()) return std::move(*read);
  Json whole = Json::parse(body.data(), body.data() + body.size(), nullptr,
                           /*allow_exceptions=*/false);
  if (whole.is_discarded()) return base::err("not valid JSON");
  return whole;
}

Json binaries_as_arrays(Json value) {
  switch (value.type()) {
    case Json::value_t::binary: {
      const auto& bytes = value.get_binary();
      Json array = Json::array();
      array.get_ref<Json::array_t&>().reserve(bytes.size());
      for (uint8_t b : bytes) array.push_back(Json::number_unsigned_t{b});
      return array;
    }
    case Json::value_t::array:
    case Json::value_t::object:
      for (auto it = value.begin(); it != value.end(); ++it) *it = binaries_as_arrays(std::move(*it));
      return value;
    default:
      return value;
  }
}

}  // namespace webview
