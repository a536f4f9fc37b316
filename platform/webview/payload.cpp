#include "platform/webview/payload.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/utf8.h"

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
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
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
          base::append_utf8(out, cp);
          break;
        }
        default:
          return false;
      }
    }
  }

  // One plainly written integer 0 to 255 at q, read and stepped over.
  static bool plain_byte(const char*& q, const char* end, unsigned& value) {
    value = static_cast<unsigned char>(*q) - unsigned{'0'};
    if (value > 9) return false;
    ++q;
    if (value == 0) return true;  // "0" takes no more digits: "01" is no JSON number
    unsigned digit;
    if (q != end && (digit = static_cast<unsigned char>(*q) - unsigned{'0'}) <= 9) {
      value = value * 10 + digit;
      ++q;
      if (q != end && (digit = static_cast<unsigned char>(*q) - unsigned{'0'}) <= 9) {
        value = value * 10 + digit;
        ++q;
      }
    }
    return value <= 255;  // a fourth digit fails at the separator
  }

  // The byte array's elements from q on, with any whitespace, one by one.
  // `after`: past the closing bracket.
  bool spaced_bytes(const char* q, uint8_t* dst, size_t& count, const char*& after) const {
    const char* const end = end_;
    size_t n = 0;
    for (;;) {
      unsigned value;
      if (q == end || !plain_byte(q, end, value)) return false;
      dst[n++] = static_cast<uint8_t>(value);
      if (q == end) return false;
      char c = *q;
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
      count = n;
      after = q + 1;
      return true;
    }
  }

#if defined(__SSE2__)
  // 64 characters of a byte array without whitespace at x, all at once:
  // where the commas are, the value of the number that would end at each
  // character (its last three digits at most), and which characters make
  // the array no plain byte array. Reads x - 3 to x + 63; the three before
  // x are read as what comes before a number, and must not be digits
  // unless they belong to it.
  static void classify(const char* x, uint8_t* values, uint64_t& commas, uint64_t& bad) {
    const __m128i zero = _mm_set1_epi8('0');
    const __m128i nine = _mm_set1_epi8(9);
    const __m128i ones = _mm_set1_epi8(-1);
    commas = 0;
    bad = 0;
    for (int k = 0; k < 4; ++k) {
      const char* at = x + 16 * k;
      auto load = [](const char* from) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
      };
      // d_i: the digit i characters back, where there is one.
      const __m128i raw = load(at);
      const __m128i d0 = _mm_sub_epi8(raw, zero);
      const __m128i d1 = _mm_sub_epi8(load(at - 1), zero);
      const __m128i d2 = _mm_sub_epi8(load(at - 2), zero);
      const __m128i d3 = _mm_sub_epi8(load(at - 3), zero);
      auto is_digit = [&](__m128i d) { return _mm_cmpeq_epi8(_mm_min_epu8(d, nine), d); };
      const __m128i digit0 = is_digit(d0), digit1 = is_digit(d1), digit2 = is_digit(d2);
      const __m128i digit3 = is_digit(d3);
      const __m128i comma = _mm_cmpeq_epi8(raw, _mm_set1_epi8(','));

      // Neither digit nor comma; a fourth digit in a row; a comma after no
      // number; a digit after a '0' that starts a number.
      __m128i wrong = _mm_andnot_si128(_mm_or_si128(comma, digit0), ones);
      wrong = _mm_or_si128(
          wrong, _mm_and_si128(_mm_and_si128(digit0, digit1), _mm_and_si128(digit2, digit3)));
      wrong = _mm_or_si128(wrong, _mm_andnot_si128(digit1, comma));
      const __m128i leading_zero =
          _mm_andnot_si128(digit2, _mm_and_si128(_mm_cmpeq_epi8(d1, _mm_setzero_si128()), digit1));
      wrong = _mm_or_si128(wrong, _mm_and_si128(digit0, leading_zero));

      // The tens and hundreds of a number ending here, 0 where it has none.
      const __m128i tens = _mm_and_si128(d1, digit1);
      const __m128i hundreds = _mm_and_si128(d2, _mm_and_si128(digit1, digit2));
      // Each at most 9, so shifting 16-bit lanes moves no bit into the next
      // byte: tens * 10, and below that the hundreds that can make a byte.
      const __m128i units_tens =
          _mm_add_epi8(d0, _mm_add_epi8(_mm_slli_epi16(tens, 3), _mm_slli_epi16(tens, 1)));
      const __m128i two = _mm_set1_epi8(2);
      const __m128i small_hundreds =
          _mm_and_si128(hundreds, _mm_cmpeq_epi8(_mm_min_epu8(hundreds, two), hundreds));
      const __m128i value =
          _mm_add_epi8(units_tens, _mm_add_epi8(_mm_add_epi8(_mm_slli_epi16(small_hundreds, 6),
                                                             _mm_slli_epi16(small_hundreds, 5)),
                                                _mm_slli_epi16(small_hundreds, 2)));
      // More than 255: hundreds above 2, or 2 and the rest above 55.
      const __m128i too_big =
          _mm_or_si128(_mm_cmpgt_epi8(hundreds, two),
                       _mm_and_si128(_mm_cmpeq_epi8(hundreds, two),
                                     _mm_cmpgt_epi8(units_tens, _mm_set1_epi8(55))));
      wrong = _mm_or_si128(wrong, _mm_and_si128(digit0, too_big));

      _mm_storeu_si128(reinterpret_cast<__m128i*>(values + 16 * k), value);
      commas |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(comma))} << (16 * k);
      bad |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(wrong))} << (16 * k);
    }
  }

  // The common case, a byte array without whitespace, 64 characters at a
  // time: every number's value, and whether all is well, is worked out for
  // all 64 at once; then, comma by comma, the values of the numbers that
  // end before one are picked out. Going number by number instead, each
  // number's end only known once its digits are read, costs a mispredicted
  // branch on most numbers (their lengths vary) or a long chain of steps
  // that wait for each other.
  bool dense_bytes(const char* q, const char* close, uint8_t* const dst, size_t& count) const {
    // values[1 + i]: the number ending at block + i; values[0]: the last of
    // the block before.
    alignas(16) uint8_t values[1 + 64 + 15] = {};
    size_t n = 0;
    uint64_t commas, bad;
    // What comes before q is "[", ":" and the key's closing quote, or
    // whitespace: nothing that reads as a digit.
    const char* block = q;
    for (; close - block >= 64; block += 64) {
      classify(block, values + 1, commas, bad);
      if (bad) return false;
      for (; commas; commas &= commas - 1) dst[n++] = values[std::countr_zero(commas)];
      values[0] = values[64];
    }
    // The rest, up to 63 characters, copied with the three before it; the
    // closing bracket becomes one more comma that ends the last number.
    const auto rest = static_cast<size_t>(close - block);
    char tail[3 + 64 + 15];
    std::memset(tail, ',', sizeof tail);
    std::memcpy(tail, block - 3, 3 + rest);
    classify(tail + 3, values + 1, commas, bad);
    const uint64_t inside = ~uint64_t{0} >> (63 - rest);  // up to the bracket
    if (bad & inside) return false;
    for (commas &= inside; commas; commas &= commas - 1)
      dst[n++] = values[std::countr_zero(commas)];
    count = n;
    return true;
  }
#endif

  // A non-empty array of plainly written integers 0 to 255, read into
  // `out`; on anything else false, and p_ is left where it was.
  bool byte_array(std::vector<uint8_t>& out) {
    const char* q = p_ + 1;  // past '['
    while (q != end_ && is_space(*q)) ++q;
    if (q == end_ || *q == ']') return false;  // an empty array stays an array
    // A byte array ends at the first closing bracket.
    const auto* close =
        static_cast<const char*>(std::memchr(q, ']', static_cast<size_t>(end_ - q)));
    if (!close) return false;
    // At least one digit and one separator per element; left uninitialised.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[static_cast<size_t>(close - q + 1) / 2]);
    size_t count = 0;
    const char* after = close + 1;
    bool read = false;
#if defined(__SSE2__)
    read = dense_bytes(q, close, buffer.get(), count);
#endif
    if (!read && !spaced_bytes(q, buffer.get(), count, after)) return false;
    out.assign(buffer.get(), buffer.get() + count);
    p_ = after;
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
      for (auto it = value.begin(); it != value.end(); ++it)
        *it = binaries_as_arrays(std::move(*it));
      return value;
    default:
      return value;
  }
}

}  // namespace webview
