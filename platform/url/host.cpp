// Hosts: the host parser (domains, IPv4, IPv6, opaque hosts), domain to
// ASCII (UTS #46 through ICU), and the host serializers. The serialized
// host is appended straight to the URL being written.
#include <unicode/uidna.h>

#include <array>

#include "platform/url/bytes_internal.h"
#include "platform/url/host_internal.h"
#include "platform/url/percent.h"
#include "platform/url/percent_internal.h"
#include "platform/url/url.h"

namespace url {

namespace detail {

namespace {

// The forbidden host code points (all ASCII).
constexpr std::array<bool, 128> make_forbidden_host() {
  std::array<bool, 128> t{};
  for (char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 18)) t[static_cast<uint8_t>(c)] = true;
  return t;
}
constexpr std::array<bool, 128> kForbiddenHost = make_forbidden_host();

constexpr bool forbidden_host_code_point(unsigned char c) { return c < 128 && kForbiddenHost[c]; }
// forbidden domain code point: forbidden host code points, C0 controls, '%', DEL
constexpr bool forbidden_domain_code_point(unsigned char c) {
  return forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Byte classes of a domain, for one pass over it: an ASCII domain without
// '%' and forbidden domain code points is only lower-cased on its way to
// ASCII; anything else (non-ASCII, '%' to decode, a forbidden byte) takes
// the full road, which also fails what must fail.
constexpr uint8_t kDomainUpper = 1;
constexpr uint8_t kDomainSlow = 2;

constexpr std::array<uint8_t, 256> make_domain_table() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 0x100; ++c) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 || forbidden_domain_code_point(b))
      t[b] = kDomainSlow;
    else if (b >= 'A' && b <= 'Z')
      t[b] = kDomainUpper;
  }
  return t;
}
constexpr std::array<uint8_t, 256> kDomainTable = make_domain_table();

// IPv4 number parser. Values beyond 32 bits saturate: they fail anyway.
// Step 2's validation error flag is not kept.
bool parse_ipv4_number(std::string_view input, uint64_t& out) {
  // 1. The empty string is a failure.
  if (input.empty()) return false;
  // 3-5: "0x" or "0X" makes it hexadecimal, a leading '0' octal.
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    radix = 16;
    input.remove_prefix(2);
  } else if (input.size() >= 2 && input[0] == '0') {
    radix = 8;
    input.remove_prefix(1);
  }
  // 6. Nothing left is 0; 7. a digit outside the radix is a failure; 8. the
  // value.
  uint64_t v = 0;
  for (char ch : input) {
    const auto c = static_cast<unsigned char>(ch);
    int d;
    if (radix == 16) {
      if (!is_hex(c)) return false;
      d = hex_value(c);
    } else {
      if (!is_digit(c)) return false;
      d = c - '0';
      if (d >= radix) return false;
    }
    v = v * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
    if (v > (uint64_t{1} << 40)) v = uint64_t{1} << 40;
  }
  out = v;
  return true;
}

}  // namespace

// ends in a number checker
bool ends_in_a_number(std::string_view s) {
  // 1-3: the last label counts; one trailing empty label is ignored.
  if (s.empty()) return false;
  if (s.back() == '.') s.remove_suffix(1);
  const size_t dot = s.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  // Decimal or "0x…", a number starts with a digit: "com" is decided here.
  if (last.empty() || !is_digit(static_cast<unsigned char>(last[0]))) return false;
  // 4. Only ASCII digits: a number.
  bool digits = true;
  for (char c : last)
    if (!is_digit(static_cast<unsigned char>(c))) {
      digits = false;
      break;
    }
  if (digits) return true;
  // 5. What the IPv4 number parser takes is a number; 6. nothing else is.
  uint64_t ignored;
  return parse_ipv4_number(last, ignored);
}

// IPv4 parser. Its validation errors (steps 2.1, 5.3, 6) are not reported.
bool parse_ipv4(std::string_view s, uint32_t& out) {
  // 1. The parts between dots; a sixth part means more than four even after
  // step 2, so the split stops there.
  std::string_view parts[5];
  size_t count = 0;
  size_t start = 0;
  while (true) {
    const size_t dot = s.find('.', start);
    const std::string_view part =
        s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (count == 5) return false;
    parts[count++] = part;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // 2. A trailing dot is allowed once: an empty last part goes (2.2).
  if (parts[count - 1].empty() && count > 1) --count;
  // 3. More than four parts: failure.
  if (count > 4) return false;
  // 4-5: each part is an IPv4 number, or the whole is a failure (5.2).
  uint64_t numbers[4];
  for (size_t i = 0; i < count; ++i)
    if (!parse_ipv4_number(parts[i], numbers[i])) return false;
  // 7. Any but the last above 255: failure.
  for (size_t i = 0; i + 1 < count; ++i)
    if (numbers[i] > 255) return false;
  // 8. The last fills the bytes the others leave, and no more.
  if (numbers[count - 1] >= (uint64_t{1} << (8 * (5 - count)))) return false;
  // 9-12: the last, plus each of the others in its own byte.
  uint64_t ipv4 = numbers[count - 1];
  for (size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  out = static_cast<uint32_t>(ipv4);
  return true;
}

// IPv4 serializer: four decimal numbers, most significant byte first.
void serialize_ipv4(std::string& out, uint32_t address) {
  for (int i = 3; i >= 0; --i) {
    const unsigned n = (address >> (8 * i)) & 0xFF;
    char buf[4];
    int len = 0;
    if (n >= 100) buf[len++] = static_cast<char>('0' + n / 100);
    if (n >= 10) buf[len++] = static_cast<char>('0' + (n / 10) % 10);
    buf[len++] = static_cast<char>('0' + n % 10);
    out.append(buf, static_cast<size_t>(len));
    if (i) out.push_back('.');
  }
}

// IPv6 parser, over the text between the brackets. compress is -1 for null.
bool parse_ipv6(std::string_view input, std::array<uint16_t, 8>& address) {
  // 1-4.
  address.fill(0);
  size_t piece_index = 0;
  int compress = -1;
  size_t p = 0;
  const size_t n = input.size();
  auto at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };
  // 5. A leading ':' must be "::" (5.1); it compresses from piece 1 (5.3).
  if (at(p) == ':') {
    if (at(p + 1) != ':') return false;
    p += 2;
    ++piece_index;
    compress = static_cast<int>(piece_index);
  }
  // 6.
  while (at(p) != -1) {
    // 6.1: a ninth piece is a failure.
    if (piece_index == 8) return false;
    // 6.2: "::", once.
    if (at(p) == ':') {
      if (compress != -1) return false;
      ++p;
      ++piece_index;
      compress = static_cast<int>(piece_index);
      continue;
    }
    // 6.3-6.4: up to four hexadecimal digits.
    unsigned value = 0;
    size_t length = 0;
    while (length < 4 && at(p) != -1 && is_hex(static_cast<unsigned char>(at(p)))) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<unsigned char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // 6.5: an IPv4 address in the last two pieces, read again from its
      // start (6.5.2); not after a piece without digits (6.5.1), nor with
      // fewer than two pieces left (6.5.3).
      if (length == 0) return false;
      p -= length;
      if (piece_index > 6) return false;
      int numbers_seen = 0;
      // 6.5.5: four decimal numbers between dots, each 0-255 without a
      // leading zero, two to a piece.
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return false;
        }
        if (at(p) == -1 || !is_digit(static_cast<unsigned char>(at(p)))) return false;
        while (at(p) != -1 && is_digit(static_cast<unsigned char>(at(p)))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return false;
          else
            ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return false;
          ++p;
        }
        address[piece_index] = static_cast<uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      // 6.5.6: fewer than four numbers is a failure; 6.5.7: the address
      // ends here.
      if (numbers_seen != 4) return false;
      break;
    } else if (at(p) == ':') {
      // 6.6: ':' between pieces, not at the end.
      ++p;
      if (at(p) == -1) return false;
    } else if (at(p) != -1) {
      // 6.7: anything else is a failure.
      return false;
    }
    // 6.8-6.9.
    address[piece_index] = static_cast<uint16_t>(value);
    ++piece_index;
  }
  // 7. The pieces after "::" move to the end.
  if (compress != -1) {
    size_t swaps = piece_index - static_cast<size_t>(compress);
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[static_cast<size_t>(compress) + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    // 8. Without "::", fewer than eight pieces is a failure.
    return false;
  }
  return true;
}

// IPv6 serializer, inside the brackets the host serializer adds (its step
// 2).
void serialize_ipv6(std::string& out, const std::array<uint16_t, 8>& address) {
  // 2-3: compress the first longest run of two or more zero pieces.
  int compress = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[static_cast<size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[static_cast<size_t>(j)] == 0) ++j;
    if (j - i > best_len) {
      best_len = j - i;
      compress = i;
    }
    i = j;
  }
  out.push_back('[');
  // 4-5: each piece in the shortest lower-case hexadecimal, the compressed
  // run written as "::" (or ':' after a piece).
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    const uint16_t piece = address[static_cast<size_t>(i)];
    if (ignore0 && piece == 0) continue;
    ignore0 = false;
    if (compress == i) {
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[4];
    int len = 0;
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned d = (piece >> shift) & 15;
      if (d || started || shift == 0) {
        buf[len++] = "0123456789abcdef"[d];
        started = true;
      }
    }
    out.append(buf, static_cast<size_t>(len));
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
}

namespace {

const UIDNA* idna(bool strict) {
  static const UIDNA* lenient = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* p =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    if (U_FAILURE(status)) base::fatal("ICU UTS #46 is not available");
    return p;
  }();
  static const UIDNA* strict_idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* p =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_USE_STD3_RULES |
                            UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    if (U_FAILURE(status)) base::fatal("ICU UTS #46 is not available");
    return p;
  }();
  return strict ? strict_idna : lenient;
}

// Errors that belong to CheckHyphens and VerifyDnsLength, both off unless strict.
constexpr uint32_t kLenientIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

}  // namespace

// domain to ASCII, appending to out.
bool domain_to_ascii_into(std::string_view domain, bool be_strict, std::string& out) {
  const size_t start = out.size();
  bool ascii = true;
  // 1. UTS #46 ToASCII (CheckHyphens off, CheckBidi and CheckJoiners on,
  // UseSTD3ASCIIRules and VerifyDnsLength as beStrict, nontransitional).
  if (!be_strict) {
    // An ASCII domain is only lower-cased: its "xn--" labels are taken as
    // they are written, not decoded and checked.
    out.resize(start + domain.size());
    char* o = out.data() + start;
    for (size_t i = 0; i < domain.size(); ++i) {
      const char c = domain[i];
      if (static_cast<unsigned char>(c) >= 0x80) {
        ascii = false;
        break;
      }
      o[i] = lower(c);
    }
    if (!ascii) out.resize(start);
  }
  if (be_strict || !ascii) {
    char buf[256];
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t len =
        uidna_nameToASCII_UTF8(idna(be_strict), domain.data(), static_cast<int32_t>(domain.size()),
                               buf, sizeof buf, &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      std::string big(static_cast<size_t>(len), '\0');
      status = U_ZERO_ERROR;
      info = UIDNA_INFO_INITIALIZER;
      uidna_nameToASCII_UTF8(idna(be_strict), domain.data(), static_cast<int32_t>(domain.size()),
                             big.data(), len, &info, &status);
      if (U_FAILURE(status)) return false;
      out += big;
    } else {
      if (U_FAILURE(status)) return false;
      out.append(buf, static_cast<size_t>(len));
    }
    // 2. An error is a failure.
    uint32_t errors = info.errors;
    if (!be_strict) errors &= ~kLenientIdnaErrors;
    if (errors != 0) {
      out.resize(start);
      return false;
    }
  }
  // 3. Not strict: an empty result (3.1) or a forbidden domain code point in
  // it (3.2) is a failure.
  if (!be_strict) {
    if (out.size() == start) return false;
    for (size_t i = start; i < out.size(); ++i)
      if (forbidden_domain_code_point(static_cast<unsigned char>(out[i]))) {
        out.resize(start);
        return false;
      }
  }
  return true;
}

// The host parser, and the host serializer: appends the serialized host to
// out.
HostParseResult parse_host(std::string_view input, bool is_opaque, std::string& out) {
  const size_t start = out.size();
  // 1. '[': an IPv6 address up to a closing ']' (1.1), parsed without the
  // brackets (1.2).
  if (!input.empty() && input[0] == '[') {
    if (input.back() != ']' || input.size() < 2) return HostParseResult::Failure;
    std::array<uint16_t, 8> address;
    if (!parse_ipv6(input.substr(1, input.size() - 2), address)) return HostParseResult::Failure;
    serialize_ipv6(out, address);
    return HostParseResult::Ipv6;
  }
  // 2. isOpaque: the opaque-host parser. 1: a forbidden host code point is a
  // failure (2-3 only report validation errors); 4: the rest, encoded with
  // the C0 control percent-encode set. Nothing at all is the empty host.
  if (is_opaque) {
    for (char c : input)
      if (forbidden_host_code_point(static_cast<unsigned char>(c))) return HostParseResult::Failure;
    percent_encode(out, input, kC0ControlSet);
    return out.size() == start ? HostParseResult::Empty : HostParseResult::Opaque;
  }
  // 4. A domain: percent-decoded, then 5-6, domain to ASCII, where failure
  // is failure. The common domain needs neither and is copied (lower-cased
  // where it has capitals) as it is. (3: callers never pass an empty
  // input; failing it is safe.)
  uint8_t seen = 0;
  scan_bytes(kDomainTable, input, 0, 0, seen);
  bool ok;
  if (!(seen & kDomainSlow)) {
    if (input.empty()) return HostParseResult::Failure;
    out.append(input);
    if (seen & kDomainUpper)
      for (size_t i = start; i < out.size(); ++i) out[i] = lower(out[i]);
    ok = true;
  } else if (input.find('%') != std::string_view::npos) {
    const std::string decoded = percent_decode(input);
    ok = domain_to_ascii_into(decoded, false, out);
  } else {
    ok = domain_to_ascii_into(input, false, out);
  }
  if (!ok) {
    out.resize(start);
    return HostParseResult::Failure;
  }
  // 7. A domain that ends in a number is an IPv4 address, or a failure.
  const std::string_view ascii(out.data() + start, out.size() - start);
  if (ends_in_a_number(ascii)) {
    uint32_t v;
    if (!parse_ipv4(ascii, v)) {
      out.resize(start);
      return HostParseResult::Failure;
    }
    out.resize(start);
    serialize_ipv4(out, v);
    return HostParseResult::Ipv4;
  }
  // 8. Otherwise the domain.
  return HostParseResult::Domain;
}

}  // namespace detail

using namespace detail;

base::Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  std::string out;
  std::string sanitized;
  if (!is_valid_utf8(domain)) {
    sanitized = sanitize_utf8(domain);
    domain = sanitized;
  }
  if (!domain_to_ascii_into(domain, be_strict, out)) return base::err("invalid domain");
  return out;
}

}  // namespace url
