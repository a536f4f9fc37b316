// The basic URL parser and serializer. The parser writes the serialization
// straight into one string and records the component offsets, so a parse is
// one pass and (almost always) one allocation.
//
// Input is UTF-8. Every decision the state machine makes is on an ASCII byte,
// and no byte of a multi-byte sequence is ASCII, so walking bytes is the same
// as walking code points. Ill-formed UTF-8 is replaced by U+FFFD up front.
#include "platform/url/url.h"

#include <unicode/uidna.h>

#include <array>
#include <cstring>

#include "platform/url/url_internal.h"

namespace url {

namespace detail {

// ---------------------------------------------------------------------------
// Percent-encode sets, one bit each, over all byte values. Bytes >= 0x7F are
// in every set.
namespace {

constexpr std::array<uint8_t, 256> make_encode_table() {
  std::array<uint8_t, 256> t{};
  auto add = [&](uint8_t sets, std::string_view chars) {
    for (char c : chars) t[static_cast<uint8_t>(c)] |= sets;
  };
  constexpr uint8_t all = kC0ControlSet | kFragmentSet | kQuerySet | kSpecialQuerySet |
                          kPathSet | kUserinfoSet | kComponentSet;
  for (int c = 0; c < 0x20; ++c) t[c] = all;
  for (int c = 0x7F; c < 0x100; ++c) t[c] = all;
  // fragment percent-encode set
  add(kFragmentSet, " \"<>`");
  // query percent-encode set, special-query and everything built on it
  constexpr uint8_t from_query =
      kQuerySet | kSpecialQuerySet | kPathSet | kUserinfoSet | kComponentSet;
  add(from_query, " \"#<>");
  add(kSpecialQuerySet, "'");
  // path percent-encode set
  add(kPathSet | kUserinfoSet | kComponentSet, "?^`{}");
  // userinfo percent-encode set
  add(kUserinfoSet | kComponentSet, "/:;=@[\\]|");
  // component percent-encode set
  add(kComponentSet, "$%&+,");
  return t;
}

constexpr std::array<uint8_t, 256> kEncodeTable = make_encode_table();
constexpr char kHexUpper[] = "0123456789ABCDEF";

constexpr bool is_alpha(unsigned char c) { return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }
constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool is_hex(unsigned char c) {
  return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
inline int hex_value(unsigned char c) {
  return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}
inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c; }

}  // namespace

void percent_encode(std::string& out, std::string_view input, uint8_t set) {
  // Runs of bytes outside the set are copied whole; most inputs are one run.
  uint8_t ignored = 0;
  size_t run = 0;
  while (true) {
    const size_t i = scan_bytes(kEncodeTable, input, run, set, ignored);
    if (i != run) out.append(input.data() + run, i - run);
    if (i == input.size()) return;
    const auto b = static_cast<unsigned char>(input[i]);
    const char enc[3] = {'%', kHexUpper[b >> 4], kHexUpper[b & 15]};
    out.append(enc, 3);
    run = i + 1;
  }
}

// Length of the well-formed UTF-8 sequence at s[i], or 0 when ill-formed.
static size_t utf8_sequence_length(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  auto cont = [&](size_t k) {
    return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
  };
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    if (b0 == 0xE0 && b1 < 0xA0) return 0;   // overlong
    if (b0 == 0xED && b1 >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    if (b0 == 0xF0 && b1 < 0x90) return 0;
    if (b0 == 0xF4 && b1 >= 0x90) return 0;
    return 4;
  }
  return 0;
}

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t n = utf8_sequence_length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string sanitize_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    const size_t n = utf8_sequence_length(s, i);
    if (n == 0) {
      // One U+FFFD per maximal ill-formed subpart would be kinder to the
      // reader; one per byte is what matters here: never pass garbage on.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s, i, n);
      i += n;
    }
  }
  return out;
}

SchemeType classify_scheme(std::string_view s) {
  switch (s.size()) {
    case 2:
      if (s == "ws") return SchemeType::Ws;
      break;
    case 3:
      if (s == "wss") return SchemeType::Wss;
      if (s == "ftp") return SchemeType::Ftp;
      break;
    case 4:
      if (s == "http") return SchemeType::Http;
      if (s == "file") return SchemeType::File;
      break;
    case 5:
      if (s == "https") return SchemeType::Https;
      break;
    default:
      break;
  }
  return SchemeType::Other;
}

int default_port_of(SchemeType t) {
  switch (t) {
    case SchemeType::Http:
    case SchemeType::Ws:
      return 80;
    case SchemeType::Https:
    case SchemeType::Wss:
      return 443;
    case SchemeType::Ftp:
      return 21;
    default:
      return -1;
  }
}

// ---------------------------------------------------------------------------
// Hosts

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
bool parse_ipv4_number(std::string_view input, uint64_t& out) {
  if (input.empty()) return false;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    radix = 16;
    input.remove_prefix(2);
  } else if (input.size() >= 2 && input[0] == '0') {
    radix = 8;
    input.remove_prefix(1);
  }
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

bool ends_in_a_number(std::string_view s) {
  // The last label counts; one trailing empty label is ignored.
  if (s.empty()) return false;
  if (s.back() == '.') s.remove_suffix(1);
  const size_t dot = s.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  // Decimal or "0x…", a number starts with a digit: "com" is decided here.
  if (last.empty() || !is_digit(static_cast<unsigned char>(last[0]))) return false;
  bool digits = true;
  for (char c : last)
    if (!is_digit(static_cast<unsigned char>(c))) {
      digits = false;
      break;
    }
  if (digits) return true;
  uint64_t ignored;
  return parse_ipv4_number(last, ignored);
}

bool parse_ipv4(std::string_view s, uint32_t& out) {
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
  // a trailing dot is allowed once
  if (parts[count - 1].empty() && count > 1) --count;
  if (count > 4) return false;
  uint64_t numbers[4];
  for (size_t i = 0; i < count; ++i)
    if (!parse_ipv4_number(parts[i], numbers[i])) return false;
  for (size_t i = 0; i + 1 < count; ++i)
    if (numbers[i] > 255) return false;
  if (numbers[count - 1] >= (uint64_t{1} << (8 * (5 - count)))) return false;
  uint64_t ipv4 = numbers[count - 1];
  for (size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  out = static_cast<uint32_t>(ipv4);
  return true;
}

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

bool parse_ipv6(std::string_view input, std::array<uint16_t, 8>& address) {
  address.fill(0);
  size_t piece_index = 0;
  int compress = -1;
  size_t p = 0;
  const size_t n = input.size();
  auto at = [&](size_t i) -> int {
    return i < n ? static_cast<unsigned char>(input[i]) : -1;
  };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return false;
    p += 2;
    ++piece_index;
    compress = static_cast<int>(piece_index);
  }
  while (at(p) != -1) {
    if (piece_index == 8) return false;
    if (at(p) == ':') {
      if (compress != -1) return false;
      ++p;
      ++piece_index;
      compress = static_cast<int>(piece_index);
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    while (length < 4 && at(p) != -1 && is_hex(static_cast<unsigned char>(at(p)))) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<unsigned char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // an IPv4 address in the last two pieces
      if (length == 0) return false;
      p -= length;
      if (piece_index > 6) return false;
      int numbers_seen = 0;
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
      if (numbers_seen != 4) return false;
      break;
    } else if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return false;
    } else if (at(p) != -1) {
      return false;
    }
    address[piece_index] = static_cast<uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    size_t swaps = piece_index - static_cast<size_t>(compress);
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[static_cast<size_t>(compress) + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return false;
  }
  return true;
}

void serialize_ipv6(std::string& out, const std::array<uint16_t, 8>& address) {
  // Compress the first longest run of two or more zero pieces.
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
    UIDNA* p = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                   UIDNA_NONTRANSITIONAL_TO_ASCII |
                                   UIDNA_NONTRANSITIONAL_TO_UNICODE,
                               &status);
    if (U_FAILURE(status)) base::fatal("ICU UTS #46 is not available");
    return p;
  }();
  static const UIDNA* strict_idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* p = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_USE_STD3_RULES |
                                   UIDNA_NONTRANSITIONAL_TO_ASCII |
                                   UIDNA_NONTRANSITIONAL_TO_UNICODE,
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

bool domain_to_ascii_into(std::string_view domain, bool be_strict, std::string& out) {
  const size_t start = out.size();
  bool ascii = true;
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
    uint32_t errors = info.errors;
    if (!be_strict) errors &= ~kLenientIdnaErrors;
    if (errors != 0) {
      out.resize(start);
      return false;
    }
  }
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

// The host parser. Appends the serialized host to out.
HostParseResult parse_host(std::string_view input, bool is_opaque, std::string& out) {
  const size_t start = out.size();
  if (!input.empty() && input[0] == '[') {
    if (input.back() != ']' || input.size() < 2) return HostParseResult::Failure;
    std::array<uint16_t, 8> address;
    if (!parse_ipv6(input.substr(1, input.size() - 2), address)) return HostParseResult::Failure;
    serialize_ipv6(out, address);
    return HostParseResult::Ipv6;
  }
  if (is_opaque) {
    // opaque-host parser
    for (char c : input)
      if (forbidden_host_code_point(static_cast<unsigned char>(c))) return HostParseResult::Failure;
    percent_encode(out, input, kC0ControlSet);
    return out.size() == start ? HostParseResult::Empty : HostParseResult::Opaque;
  }
  // domain: percent-decoded, then domain to ASCII. The common domain needs
  // neither and is copied (lower-cased where it has capitals) as it is.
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
  return HostParseResult::Domain;
}

}  // namespace detail

using namespace detail;

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    if (c == '%' && i + 2 < input.size() && is_hex(static_cast<unsigned char>(input[i + 1])) &&
        is_hex(static_cast<unsigned char>(input[i + 2]))) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(input[i + 2]))));
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// The basic URL parser

namespace {

// Byte classes of a scheme: ASCII alphanumerics, '+', '-' and '.' belong
// to it; capitals are lower-cased.
constexpr uint8_t kSchemeOther = 1;
constexpr uint8_t kSchemeUpper = 2;

constexpr std::array<uint8_t, 256> make_scheme_table() {
  std::array<uint8_t, 256> t{};
  for (size_t c = 0; c < 256; ++c) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 'A' && b <= 'Z')
      t[c] = kSchemeUpper;
    else if (!is_alpha(b) && !is_digit(b) && b != '+' && b != '-' && b != '.')
      t[c] = kSchemeOther;
  }
  return t;
}
constexpr std::array<uint8_t, 256> kSchemeTable = make_scheme_table();

// Byte classes of an authority: where it ends ('\' ends it only in a
// special URL) and which of the bytes that shape it it holds.
constexpr uint8_t kAuthorityEnd = 1;        // '/', '?', '#'
constexpr uint8_t kAuthorityBackslash = 2;  // '\'
constexpr uint8_t kAuthorityAt = 4;         // '@': there is userinfo
constexpr uint8_t kAuthorityColon = 8;      // ':': a port, or a password
constexpr uint8_t kAuthorityBracket = 16;   // '[' or ']': an IPv6 address

constexpr std::array<uint8_t, 256> make_authority_table() {
  std::array<uint8_t, 256> t{};
  t['/'] = t['?'] = t['#'] = kAuthorityEnd;
  t['\\'] = kAuthorityBackslash;
  t['@'] = kAuthorityAt;
  t[':'] = kAuthorityColon;
  t['['] = t[']'] = kAuthorityBracket;
  return t;
}
constexpr std::array<uint8_t, 256> kAuthorityTable = make_authority_table();

// Byte classes of a path: where it ends, and what keeps it from being
// copied as it is (bytes to encode, '\' as a separator, and '.' or '%'
// that may make a single- or double-dot segment).
constexpr uint8_t kPathEnd = 1;        // '?', '#'
constexpr uint8_t kPathEncode = 2;     // in the path percent-encode set
constexpr uint8_t kPathBackslash = 4;  // '\'
constexpr uint8_t kPathDot = 8;        // '.'
constexpr uint8_t kPathPercent = 16;   // '%'

constexpr std::array<uint8_t, 256> make_path_table() {
  std::array<uint8_t, 256> t{};
  for (size_t c = 0; c < 256; ++c)
    if (kEncodeTable[c] & kPathSet) t[c] = kPathEncode;
  t['?'] = t['#'] = kPathEnd;
  t['\\'] = kPathBackslash;
  t['.'] = kPathDot;
  t['%'] = kPathPercent;
  return t;
}
constexpr std::array<uint8_t, 256> kPathTable = make_path_table();

}  // namespace

class Parser {
 public:
  Parser(std::string_view input, const Url* base, Url& url) : in_(input), base_(base), url_(url) {}

  // Runs the state machine; on failure returns the reason.
  const char* run();

 private:
  int at(size_t i) const { return i < in_.size() ? static_cast<unsigned char>(in_[i]) : -1; }
  int c() const { return at(p_); }
  bool special() const { return scheme_ != SchemeType::Other; }
  bool is_slash(int ch) const { return ch == '/' || (special() && ch == '\\'); }

  bool starts_with_windows_drive_letter(size_t from) const {
    if (in_.size() - from < 2 || from >= in_.size()) return false;
    if (!is_alpha(static_cast<unsigned char>(in_[from])) ||
        (in_[from + 1] != ':' && in_[from + 1] != '|'))
      return false;
    if (in_.size() - from == 2) return true;
    const char t = in_[from + 2];
    return t == '/' || t == '\\' || t == '?' || t == '#';
  }

  void write_scheme(std::string_view scheme) {
    out().assign(scheme);
    out().push_back(':');
    url_.scheme_end_ = scheme.size();
    scheme_ = classify_scheme(scheme);
  }
  std::string& out() { return url_.href_; }

  // Marks the URL as having no host; path starts right after ':'.
  void no_host() {
    const size_t s = url_.scheme_end_ + 1;
    url_.username_start_ = url_.username_end_ = s;
    url_.password_start_ = url_.password_end_ = s;
    url_.host_start_ = url_.host_end_ = s;
    url_.host_kind_.reset();
    url_.port_.reset();
    url_.path_start_ = out().size();
  }

  // Copies base's username, password, host and port (the whole authority).
  void copy_base_authority() {
    const Url& b = *base_;
    if (!b.host_kind_) {
      no_host();
      return;
    }
    // Same scheme, so the authority sits at the same offsets as in base.
    out().append(b.href_, b.scheme_end_ + 1, b.path_start_ - (b.scheme_end_ + 1));
    url_.username_start_ = b.username_start_;
    url_.username_end_ = b.username_end_;
    url_.password_start_ = b.password_start_;
    url_.password_end_ = b.password_end_;
    url_.host_start_ = b.host_start_;
    url_.host_end_ = b.host_end_;
    url_.host_kind_ = b.host_kind_;
    url_.port_ = b.port_;
    url_.path_start_ = out().size();
  }
  size_t base_path_end() const {
    const Url& b = *base_;
    if (b.query_start_ != std::string::npos) return b.query_start_;
    if (b.fragment_start_ != std::string::npos) return b.fragment_start_;
    return b.href_.size();
  }
  void copy_base_path() {
    const Url& b = *base_;
    out().append(b.href_, b.path_start_, base_path_end() - b.path_start_);
  }
  void copy_base_query() {
    const Url& b = *base_;
    if (b.query_start_ == std::string::npos) return;
    const size_t end = b.fragment_start_ != std::string::npos ? b.fragment_start_ : b.href_.size();
    url_.query_start_ = out().size();
    out().append(b.href_, b.query_start_, end - b.query_start_);
  }
  void drop_query() {
    if (url_.query_start_ != std::string::npos) {
      out().resize(url_.query_start_);
      url_.query_start_ = std::string::npos;
    }
  }

  // shorten a URL's path
  void shorten_path() {
    std::string& o = out();
    const size_t ps = url_.path_start_;
    if (o.size() == ps) return;
    if (scheme_ == SchemeType::File && o.size() - ps == 3 && o[ps] == '/' &&
        is_alpha(static_cast<unsigned char>(o[ps + 1])) && o[ps + 2] == ':')
      return;
    const size_t slash = o.rfind('/');
    o.resize(slash < ps ? ps : slash);
  }

  const char* authority_state();
  const char* host_state(size_t authority_end, uint8_t seen);
  const char* port_state(size_t begin);
  const char* path_start_state();
  const char* path_state();
  bool may_hold_dot_segment(size_t from, size_t end) const;
  const char* opaque_path_state();
  void query_state();
  void fragment_state();
  const char* file_state();
  const char* file_slash_state();
  const char* file_host_state();
  const char* relative_state();
  const char* relative_slash_state();

  std::string_view in_;
  const Url* base_;
  Url& url_;
  size_t p_ = 0;
  SchemeType scheme_ = SchemeType::Other;
  bool path_override_ = false;  // path start state given as state override


 public:
  static std::string path_override(std::string_view in);
};

const char* Parser::run() {
  // scheme start state / scheme state
  size_t i = 0;
  bool has_scheme = false;
  uint8_t seen = 0;
  if (!in_.empty() && is_alpha(static_cast<unsigned char>(in_[0]))) {
    i = scan_bytes(kSchemeTable, in_, 1, kSchemeOther, seen);
    has_scheme = i < in_.size() && in_[i] == ':';
  }
  if (has_scheme) {
    std::string& o = out();
    o.append(in_.data(), i + 1);
    if ((seen | kSchemeTable[static_cast<unsigned char>(in_[0])]) & kSchemeUpper)
      for (size_t k = 0; k < i; ++k) o[k] = lower(o[k]);
    url_.scheme_end_ = i;
    scheme_ = classify_scheme(std::string_view(o.data(), i));
    p_ = i + 1;
    if (scheme_ == SchemeType::File) return file_state();
    if (special()) {
      if (base_ && base_->scheme() == std::string_view(o.data(), i)) {
        // special relative or authority state
        if (c() == '/' && at(p_ + 1) == '/') {
          p_ += 2;
        } else {
          return relative_state();
        }
      } else if (c() == '/' && at(p_ + 1) == '/') {
        // special authority slashes state
        p_ += 2;
      }
      // special authority ignore slashes state
      while (c() == '/' || c() == '\\') ++p_;
      return authority_state();
    }
    if (c() == '/') {
      // path or authority state
      ++p_;
      if (c() == '/') {
        ++p_;
        return authority_state();
      }
      no_host();
      return path_state();
    }
    // opaque path state
    no_host();
    url_.opaque_path_ = true;
    return opaque_path_state();
  }

  // no scheme state
  p_ = 0;
  if (!base_) return "a relative URL without a base";
  if (base_->opaque_path_) {
    if (c() != '#') return "a relative URL against a base with an opaque path";
    write_scheme(base_->scheme());
    no_host();
    url_.opaque_path_ = true;
    copy_base_path();
    copy_base_query();
    ++p_;
    fragment_state();
    return nullptr;
  }
  write_scheme(base_->scheme());
  if (scheme_ != SchemeType::File) return relative_state();
  return file_state();
}

// relative state
const char* Parser::relative_state() {
  if (c() == '/' || (special() && c() == '\\')) {
    ++p_;
    return relative_slash_state();
  }
  copy_base_authority();
  copy_base_path();
  copy_base_query();
  if (c() == '?') {
    drop_query();
    ++p_;
    query_state();
    return nullptr;
  }
  if (c() == '#') {
    ++p_;
    fragment_state();
    return nullptr;
  }
  if (c() != -1) {
    drop_query();
    shorten_path();
    return path_state();
  }
  return nullptr;
}

// relative slash state
const char* Parser::relative_slash_state() {
  if (special() && (c() == '/' || c() == '\\')) {
    ++p_;
    // special authority ignore slashes state
    while (c() == '/' || c() == '\\') ++p_;
    return authority_state();
  }
  if (c() == '/') {
    ++p_;
    return authority_state();
  }
  copy_base_authority();
  return path_state();
}

// authority state. The authority runs to the first '/', '?' or '#' (or
// '\' in a special URL); one scan finds that end and notes whether an '@',
// a ':' or a bracket comes before it, so a URL without userinfo goes
// straight to the host state.
const char* Parser::authority_state() {
  std::string& o = out();
  o += "//";
  uint8_t seen = 0;
  const uint8_t stop = special() ? kAuthorityEnd | kAuthorityBackslash : kAuthorityEnd;
  const size_t end = scan_bytes(kAuthorityTable, in_, p_, stop, seen);
  url_.username_start_ = o.size();
  if (!(seen & kAuthorityAt)) {
    url_.username_end_ = url_.password_start_ = url_.password_end_ = o.size();
    return host_state(end, seen);
  }
  // The last '@' ends the userinfo (earlier ones are encoded into it); the
  // first ':' of the userinfo ends the username.
  const std::string_view authority = in_.substr(p_, end - p_);
  const size_t at_sign = authority.rfind('@');
  if (at_sign + 1 == authority.size()) return "a URL with credentials and no host";
  const std::string_view userinfo = authority.substr(0, at_sign);
  const size_t colon = userinfo.find(':');
  percent_encode(o, userinfo.substr(0, colon), kUserinfoSet);
  url_.username_end_ = o.size();
  url_.password_start_ = url_.password_end_ = o.size();
  if (colon != std::string_view::npos) {
    o.push_back(':');
    url_.password_start_ = o.size();
    percent_encode(o, userinfo.substr(colon + 1), kUserinfoSet);
    url_.password_end_ = o.size();
    if (url_.password_end_ == url_.password_start_) {
      o.pop_back();  // an empty password is no password
      url_.password_start_ = url_.password_end_ = o.size();
    }
  }
  if (o.size() != url_.username_start_) o.push_back('@');
  p_ += at_sign + 1;
  // What the host and port hold, without the userinfo.
  seen = 0;
  scan_bytes(kAuthorityTable, in_, p_, stop, seen);
  return host_state(end, seen);
}

// host state (hostname state): the host runs to the first ':' outside
// brackets, else to the authority's end; seen tells which of the two
// searches is needed at all.
const char* Parser::host_state(size_t authority_end, uint8_t seen) {
  const size_t begin = p_;
  if (seen & kAuthorityBracket) {
    bool inside_brackets = false;
    while (p_ < authority_end) {
      const char ch = in_[p_];
      if (ch == ':' && !inside_brackets) break;
      if (ch == '[') inside_brackets = true;
      if (ch == ']') inside_brackets = false;
      ++p_;
    }
  } else if (seen & kAuthorityColon) {
    p_ = in_.find(':', p_);
  } else {
    p_ = authority_end;
  }
  const std::string_view buffer = in_.substr(begin, p_ - begin);
  const bool port_follows = p_ < authority_end;
  const bool sp = special();
  if (buffer.empty() && (port_follows || sp)) return "a URL with an empty host";
  url_.host_start_ = out().size();
  const HostParseResult r = parse_host(buffer, !sp, out());
  if (r == HostParseResult::Failure) return "an invalid host";
  url_.host_end_ = out().size();
  url_.host_kind_ = static_cast<HostKind>(r);
  if (port_follows) {
    ++p_;
    return port_state(p_);
  }
  url_.path_start_ = out().size();
  return path_start_state();
}

// port state
const char* Parser::port_state(size_t begin) {
  uint32_t value = 0;
  const bool sp = special();
  while (p_ < in_.size()) {
    const char ch = in_[p_];
    if (is_digit(static_cast<unsigned char>(ch))) {
      value = value * 10 + static_cast<uint32_t>(ch - '0');
      if (value > 65535) return "a port out of range";
      ++p_;
      continue;
    }
    if (ch == '/' || ch == '?' || ch == '#' || (sp && ch == '\\')) break;
    return "an invalid port";
  }
  if (p_ != begin && static_cast<int>(value) != default_port_of(scheme_)) {
    url_.port_ = static_cast<uint16_t>(value);
    std::string& o = out();
    o.push_back(':');
    char buf[6];
    int len = 0;
    uint32_t v = value;
    do {
      buf[len++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    while (len) o.push_back(buf[--len]);
  }
  url_.path_start_ = out().size();
  return path_start_state();
}

// path start state
const char* Parser::path_start_state() {
  url_.path_start_ = out().size();
  if (special()) {
    if (c() == '/' || c() == '\\') ++p_;
    return path_state();
  }
  if (c() == '?') {
    ++p_;
    query_state();
    return nullptr;
  }
  if (c() == '#') {
    ++p_;
    fragment_state();
    return nullptr;
  }
  if (c() != -1) {
    if (c() == '/') ++p_;
    return path_state();
  }
  return nullptr;
}

namespace {

inline bool is_single_dot(std::string_view s) {
  return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e');
}
inline bool is_double_dot(std::string_view s) {
  auto dot_at = [&](size_t i, size_t& next) {
    if (i < s.size() && s[i] == '.') {
      next = i + 1;
      return true;
    }
    if (i + 2 < s.size() && s[i] == '%' && s[i + 1] == '2' && (s[i + 2] | 0x20) == 'e') {
      next = i + 3;
      return true;
    }
    return false;
  };
  if (s.size() < 2 || s.size() > 6) return false;
  size_t i = 0;
  return dot_at(0, i) && dot_at(i, i) && i == s.size();
}

}  // namespace

// Whether a segment of the path in_[from, end) starts with '.' or "%2e":
// only such a segment can be a single- or double-dot segment.
bool Parser::may_hold_dot_segment(size_t from, size_t end) const {
  const std::string_view path = in_.substr(from, end - from);
  auto dot_like = [&](size_t i) {
    if (i >= path.size()) return false;
    if (path[i] == '.') return true;
    return path[i] == '%' && path.size() - i >= 3 && path[i + 1] == '2' &&
           (path[i + 2] | 0x20) == 'e';
  };
  if (dot_like(0)) return true;
  for (size_t slash = path.find('/'); slash != std::string_view::npos;
       slash = path.find('/', slash + 1))
    if (dot_like(slash + 1)) return true;
  return false;
}

// path state. Each segment is written as '/' followed by its encoded text;
// the segment being read is checked for dots when it ends. Most paths need
// none of that: one scan finds the path's end ('?' or '#') and what it
// holds, and a path without '\' separators (special URLs), without a
// segment that may be "." or ".." and not a file path (drive letters) is
// written whole, its bytes of the path percent-encode set encoded.
const char* Parser::path_state() {
  std::string& o = out();
  const bool sp = special();
  const bool file = scheme_ == SchemeType::File;
  if (!path_override_ && !file) {
    uint8_t seen = 0;
    const size_t end = scan_bytes(kPathTable, in_, p_, kPathEnd, seen);
    const bool separators = sp && (seen & kPathBackslash);
    if (!separators &&
        !((seen & (kPathDot | kPathPercent)) && may_hold_dot_segment(p_, end))) {
      o.push_back('/');
      if (seen & kPathEncode)
        percent_encode(o, in_.substr(p_, end - p_), kPathSet);
      else
        o.append(in_, p_, end - p_);
      p_ = end;
      // c is '?' or '#': the query state or the fragment state follows
      if (p_ < in_.size()) {
        const char ch = in_[p_++];
        if (ch == '?')
          query_state();
        else
          fragment_state();
      }
      return nullptr;
    }
  }
  size_t seg = o.size();
  o.push_back('/');
  while (true) {
    // copy the plain run of the segment in one go
    size_t run = p_;
    while (p_ < in_.size()) {
      const auto ch = static_cast<unsigned char>(in_[p_]);
      if (ch == '/' || (sp && ch == '\\') || (kEncodeTable[ch] & kPathSet)) break;
      ++p_;
    }
    o.append(in_.data() + run, p_ - run);
    const int ch = c();
    const bool ends_path = !path_override_ && (ch == '?' || ch == '#');
    if (ch != -1 && ch != '/' && !ends_path && !(sp && ch == '\\')) {
      const char enc[3] = {'%', kHexUpper[ch >> 4], kHexUpper[ch & 15]};
      o.append(enc, 3);
      ++p_;
      continue;
    }
    // end of a segment
    const std::string_view buffer(o.data() + seg + 1, o.size() - seg - 1);
    const bool slash = ch == '/' || (sp && ch == '\\');
    if (buffer.size() <= 6 && is_double_dot(buffer)) {
      o.resize(seg);
      shorten_path();
      if (!slash) o.push_back('/');
    } else if (buffer.size() <= 3 && is_single_dot(buffer)) {
      o.resize(seg);
      if (!slash) o.push_back('/');
    } else if (file && seg == url_.path_start_ && buffer.size() == 2 &&
               is_alpha(static_cast<unsigned char>(buffer[0])) &&
               (buffer[1] == ':' || buffer[1] == '|')) {
      o[seg + 2] = ':';
    }
    if (slash) {
      ++p_;
      seg = o.size();
      o.push_back('/');
      continue;
    }
    if (ends_path && ch == '?') {
      ++p_;
      query_state();
    } else if (ends_path && ch == '#') {
      ++p_;
      fragment_state();
    }
    return nullptr;
  }
}

// opaque path state
const char* Parser::opaque_path_state() {
  std::string& o = out();
  url_.path_start_ = o.size();
  while (p_ < in_.size()) {
    const char ch = in_[p_];
    if (ch == '?') {
      ++p_;
      query_state();
      return nullptr;
    }
    if (ch == '#') {
      ++p_;
      fragment_state();
      return nullptr;
    }
    if (ch == ' ') {
      // A space right before the query or fragment would otherwise be lost
      // when either is later removed.
      const int next = at(p_ + 1);
      if (next == '?' || next == '#')
        o += "%20";
      else
        o.push_back(' ');
    } else {
      const auto b = static_cast<unsigned char>(ch);
      if (kEncodeTable[b] & kC0ControlSet) {
        const char enc[3] = {'%', kHexUpper[b >> 4], kHexUpper[b & 15]};
        o.append(enc, 3);
      } else {
        o.push_back(ch);
      }
    }
    ++p_;
  }
  return nullptr;
}

// query state
void Parser::query_state() {
  std::string& o = out();
  url_.query_start_ = o.size();
  o.push_back('?');
  const size_t hash = in_.find('#', p_);
  const std::string_view q =
      in_.substr(p_, hash == std::string_view::npos ? std::string_view::npos : hash - p_);
  percent_encode(o, q, special() ? kSpecialQuerySet : kQuerySet);
  if (hash != std::string_view::npos) {
    p_ = hash + 1;
    fragment_state();
  } else {
    p_ = in_.size();
  }
}

// fragment state
void Parser::fragment_state() {
  std::string& o = out();
  url_.fragment_start_ = o.size();
  o.push_back('#');
  percent_encode(o, in_.substr(p_), kFragmentSet);
  p_ = in_.size();
}

// file state
const char* Parser::file_state() {
  out().resize(url_.scheme_end_ + 1);
  if (c() == '/' || c() == '\\') {
    ++p_;
    return file_slash_state();
  }
  if (base_ && base_->scheme() == "file") {
    copy_base_authority();
    copy_base_path();
    copy_base_query();
    if (c() == '?') {
      drop_query();
      ++p_;
      query_state();
      return nullptr;
    }
    if (c() == '#') {
      ++p_;
      fragment_state();
      return nullptr;
    }
    if (c() != -1) {
      drop_query();
      if (!starts_with_windows_drive_letter(p_))
        shorten_path();
      else
        out().resize(url_.path_start_);
      return path_state();
    }
    return nullptr;
  }
  out() += "//";
  url_.username_start_ = url_.username_end_ = url_.password_start_ = url_.password_end_ =
      url_.host_start_ = url_.host_end_ = out().size();
  url_.host_kind_ = HostKind::Empty;
  url_.path_start_ = out().size();
  return path_state();
}

// file slash state
const char* Parser::file_slash_state() {
  if (c() == '/' || c() == '\\') {
    ++p_;
    return file_host_state();
  }
  if (base_ && base_->scheme() == "file") {
    copy_base_authority();
    if (!starts_with_windows_drive_letter(p_)) {
      // base's path[0], when it is a normalized Windows drive letter
      const Url& b = *base_;
      const std::string_view bp(b.href_.data() + b.path_start_, base_path_end() - b.path_start_);
      if (bp.size() >= 3 && bp[0] == '/' && is_alpha(static_cast<unsigned char>(bp[1])) &&
          bp[2] == ':' && (bp.size() == 3 || bp[3] == '/'))
        out().append(bp.substr(0, 3));
    }
    return path_state();
  }
  out() += "//";
  url_.username_start_ = url_.username_end_ = url_.password_start_ = url_.password_end_ =
      url_.host_start_ = url_.host_end_ = out().size();
  url_.host_kind_ = HostKind::Empty;
  url_.path_start_ = out().size();
  return path_state();
}

// file host state
const char* Parser::file_host_state() {
  const size_t begin = p_;
  while (p_ < in_.size()) {
    const char ch = in_[p_];
    if (ch == '/' || ch == '\\' || ch == '?' || ch == '#') break;
    ++p_;
  }
  const std::string_view buffer = in_.substr(begin, p_ - begin);
  std::string& o = out();
  o += "//";
  url_.username_start_ = url_.username_end_ = url_.password_start_ = url_.password_end_ =
      url_.host_start_ = o.size();
  if (buffer.size() == 2 && is_alpha(static_cast<unsigned char>(buffer[0])) &&
      (buffer[1] == ':' || buffer[1] == '|')) {
    // A drive letter where the host would be: it is the first path segment.
    url_.host_end_ = o.size();
    url_.host_kind_ = HostKind::Empty;
    url_.path_start_ = o.size();
    p_ = begin;
    return path_state();
  }
  if (!buffer.empty()) {
    const HostParseResult r = parse_host(buffer, false, o);
    if (r == HostParseResult::Failure) return "an invalid host";
    if (std::string_view(o.data() + url_.host_start_, o.size() - url_.host_start_) ==
        "localhost") {
      o.resize(url_.host_start_);
      url_.host_kind_ = HostKind::Empty;
    } else {
      url_.host_kind_ = static_cast<HostKind>(r);
    }
  } else {
    url_.host_kind_ = HostKind::Empty;
  }
  url_.host_end_ = o.size();
  return path_start_state();
}

// ---------------------------------------------------------------------------
// Url

namespace {

// Whether the input holds ASCII tab or newline, and whether it holds any
// non-ASCII byte: eight bytes at a time, since every parse starts here.
void scan_input(std::string_view s, bool& tab_or_newline, bool& non_ascii) {
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  constexpr uint64_t kBelow14 = 0x0E0E0E0E0E0E0E0EULL;
  uint64_t high = 0, low = 0;
  auto take = [&](size_t i) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    high |= w;
    low |= (w - kBelow14) & ~w;  // high bit set where a byte is below 0x0E
  };
  if (s.size() >= 8) {
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) take(i);
    if (i != s.size()) take(s.size() - 8);  // the rest, overlapping what was read
  } else {
    for (char ch : s) {
      const auto b = static_cast<unsigned char>(ch);
      high |= b;
      if (b < 0x0E) low |= 0x80;
    }
  }
  non_ascii = (high & kHigh) != 0;
  tab_or_newline = false;
  if ((low & kHigh) != 0)
    for (char ch : s)
      if (ch == '\t' || ch == '\n' || ch == '\r') {
        tab_or_newline = true;
        break;
      }
}

}  // namespace

base::Result<Url> Url::parse(std::string_view input, const Url* base) {
  // Strip leading and trailing C0 control or space.
  size_t b = 0, e = input.size();
  while (b < e && static_cast<unsigned char>(input[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(input[e - 1]) <= 0x20) --e;
  input = input.substr(b, e - b);

  std::string scratch;
  bool has_tab_or_newline = false, has_non_ascii = false;
  scan_input(input, has_tab_or_newline, has_non_ascii);
  if (has_tab_or_newline) {
    scratch.reserve(input.size());
    for (char ch : input)
      if (ch != '\t' && ch != '\n' && ch != '\r') scratch.push_back(ch);
    input = scratch;
  }
  if (has_non_ascii && !is_valid_utf8(input)) {
    scratch = sanitize_utf8(input);
    input = scratch;
  }

  // Built in place of the result, which is returned as it is (no move).
  base::Result<Url> result{Url()};
  Url& url = *result;
  url.href_.reserve(input.size() + (base ? base->href_.size() : 0) + 8);
  Parser parser(input, base, url);
  if (const char* failure = parser.run()) {
    result = base::err(std::string("invalid URL: ") + failure);
    return result;
  }

  // A path that begins with an empty segment, without a host, would read
  // back as a host; "/." keeps it a path.
  if (!url.host_kind_ && !url.opaque_path_ && url.href_.size() - url.path_start_ >= 2 &&
      url.href_[url.path_start_] == '/' && url.href_[url.path_start_ + 1] == '/') {
    url.href_.insert(url.path_start_, "/.");
    url.path_start_ += 2;
    if (url.query_start_ != std::string::npos) url.query_start_ += 2;
    if (url.fragment_start_ != std::string::npos) url.fragment_start_ += 2;
  }
  return result;
}

base::Result<Url> Url::parse(std::string_view input, std::string_view base) {
  auto b = parse(base);
  if (!b) return base::err("invalid base URL");
  return parse(input, &*b);
}

std::string_view Url::scheme() const { return std::string_view(href_.data(), scheme_end_); }
std::string_view Url::protocol() const { return std::string_view(href_.data(), scheme_end_ + 1); }
std::string_view Url::username() const {
  return std::string_view(href_.data() + username_start_, username_end_ - username_start_);
}
std::string_view Url::password() const {
  return std::string_view(href_.data() + password_start_, password_end_ - password_start_);
}
std::string_view Url::hostname() const {
  return std::string_view(href_.data() + host_start_, host_end_ - host_start_);
}
std::string_view Url::host() const {
  if (!host_kind_) return {};
  return std::string_view(href_.data() + host_start_, path_start_ - host_start_);
}
std::string_view Url::pathname() const {
  size_t end = href_.size();
  if (query_start_ != std::string::npos)
    end = query_start_;
  else if (fragment_start_ != std::string::npos)
    end = fragment_start_;
  return std::string_view(href_.data() + path_start_, end - path_start_);
}
std::string_view Url::search() const {
  if (query_start_ == std::string::npos) return {};
  const size_t end = fragment_start_ != std::string::npos ? fragment_start_ : href_.size();
  if (end - query_start_ <= 1) return {};
  return std::string_view(href_.data() + query_start_, end - query_start_);
}
std::string_view Url::query() const {
  if (query_start_ == std::string::npos) return {};
  const size_t end = fragment_start_ != std::string::npos ? fragment_start_ : href_.size();
  return std::string_view(href_.data() + query_start_ + 1, end - query_start_ - 1);
}
std::string_view Url::hash() const {
  if (fragment_start_ == std::string::npos || href_.size() - fragment_start_ <= 1) return {};
  return std::string_view(href_.data() + fragment_start_, href_.size() - fragment_start_);
}
std::string_view Url::fragment() const {
  if (fragment_start_ == std::string::npos) return {};
  return std::string_view(href_.data() + fragment_start_ + 1, href_.size() - fragment_start_ - 1);
}
bool Url::is_special() const { return classify_scheme(scheme()) != SchemeType::Other; }

std::optional<uint16_t> Url::default_port(std::string_view scheme) {
  const int p = default_port_of(classify_scheme(scheme));
  if (p < 0) return std::nullopt;
  return static_cast<uint16_t>(p);
}

Origin Url::origin() const {
  const SchemeType t = classify_scheme(scheme());
  if (t == SchemeType::Other) {
    if (scheme() != "blob") return Origin{};
    // A blob URL belongs to the origin of the URL it was made from, when
    // that is an http(s) URL.
    auto inner = Url::parse(pathname());
    if (!inner) return Origin{};
    const SchemeType it = classify_scheme(inner->scheme());
    if (it != SchemeType::Http && it != SchemeType::Https) return Origin{};
    return inner->origin();
  }
  if (t == SchemeType::File) return Origin{};
  Origin o;
  o.opaque = false;
  o.scheme = std::string(scheme());
  o.host_kind = host_kind_.value_or(HostKind::Domain);
  o.host = std::string(hostname());
  o.port = port_ ? *port_ : static_cast<uint16_t>(default_port_of(t));
  return o;
}

bool Url::same_origin(const Url& other) const {
  const SchemeType t = classify_scheme(scheme());
  const SchemeType ot = classify_scheme(other.scheme());
  // A blob URL takes the origin of the URL inside it; any other scheme's
  // origin is opaque and equals nothing.
  if (t == SchemeType::Other || ot == SchemeType::Other) return origin() == other.origin();
  if (t == SchemeType::File || ot == SchemeType::File) return false;
  const uint16_t port = port_ ? *port_ : static_cast<uint16_t>(default_port_of(t));
  const uint16_t other_port =
      other.port_ ? *other.port_ : static_cast<uint16_t>(default_port_of(ot));
  return t == ot && port == other_port &&
         host_kind_.value_or(HostKind::Domain) == other.host_kind_.value_or(HostKind::Domain) &&
         hostname() == other.hostname();
}

bool operator==(const Origin& a, const Origin& b) {
  if (a.opaque || b.opaque) return false;
  return a.scheme == b.scheme && a.host_kind == b.host_kind && a.host == b.host &&
         a.port == b.port;
}

std::string Origin::serialize() const {
  if (opaque) return "null";
  std::string s = scheme;
  s += "://";
  s += host;
  const auto def = Url::default_port(scheme);
  if (!def || *def != port) {
    s.push_back(':');
    s += std::to_string(port);
  }
  return s;
}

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

// ---------------------------------------------------------------------------
// The parser from a state override, on a dummy URL (URL Pattern's
// canonicalisers). Tabs and newlines go first, as in every parse.

namespace {

std::string clean_override_input(std::string_view value) {
  std::string s;
  s.reserve(value.size());
  for (char ch : value)
    if (ch != '\t' && ch != '\n' && ch != '\r') s.push_back(ch);
  if (!is_valid_utf8(s)) s = sanitize_utf8(s);
  return s;
}

}  // namespace

namespace detail {

// hostname state (or file host state) as state override
base::Result<std::string> canonicalize_hostname_override(std::string_view value,
                                                         std::string_view scheme) {
  const std::string in = clean_override_input(value);
  const SchemeType type = classify_scheme(scheme);
  const bool sp = type != SchemeType::Other;
  std::string out;
  if (type == SchemeType::File) {
    size_t end = 0;
    while (end < in.size() && in[end] != '/' && in[end] != '\\' && in[end] != '?' &&
           in[end] != '#')
      ++end;
    if (end == 0) return out;
    if (parse_host(std::string_view(in).substr(0, end), false, out) == HostParseResult::Failure)
      return base::err("invalid host");
    if (out == "localhost") out.clear();
    return out;
  }
  bool inside_brackets = false;
  size_t end = 0;
  for (; end < in.size(); ++end) {
    const char ch = in[end];
    if (ch == ':' && !inside_brackets) return base::err("a port in a host name");
    if (ch == '/' || ch == '?' || ch == '#' || (sp && ch == '\\')) break;
    if (ch == '[') inside_brackets = true;
    if (ch == ']') inside_brackets = false;
  }
  if (sp && end == 0) return base::err("empty host");
  if (parse_host(std::string_view(in).substr(0, end), !sp, out) == HostParseResult::Failure)
    return base::err("invalid host");
  return out;
}

// port state as state override: digits up to the first other code point
base::Result<std::string> canonicalize_port_override(std::string_view value,
                                                     std::string_view scheme) {
  const std::string in = clean_override_input(value);
  uint32_t port = 0;
  size_t i = 0;
  for (; i < in.size() && is_digit(static_cast<unsigned char>(in[i])); ++i) {
    port = port * 10 + static_cast<uint32_t>(in[i] - '0');
    if (port > 65535) return base::err("port out of range");
  }
  if (i == 0) return base::err("invalid port");
  if (static_cast<int>(port) == default_port_of(classify_scheme(scheme))) return std::string();
  return std::to_string(port);
}

// path start state as state override, on a special URL with an empty path
std::string canonicalize_path_override(std::string_view value) {
  return Parser::path_override(clean_override_input(value));
}
}  // namespace detail

std::string Parser::path_override(std::string_view in) {
  Url url;
  url.href_ = "https://dummy.invalid";
  url.scheme_end_ = 5;
  url.host_kind_ = HostKind::Domain;
  Parser parser(in, nullptr, url);
  parser.scheme_ = SchemeType::Https;
  parser.path_override_ = true;
  parser.path_start_state();
  return std::string(url.pathname());
}

namespace detail {

// opaque path state as state override: a query or fragment ends the path
std::string canonicalize_opaque_path_override(std::string_view value) {
  const std::string in = clean_override_input(value);
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    const char ch = in[i];
    if (ch == '?' || ch == '#') break;
    if (ch == ' ') {
      const bool before_end = i + 1 < in.size() && (in[i + 1] == '?' || in[i + 1] == '#');
      out += before_end ? "%20" : " ";
    } else {
      percent_encode(out, std::string_view(&in[i], 1), kC0ControlSet);
    }
  }
  return out;
}

// query state as state override: '#' is query text here
std::string canonicalize_query_override(std::string_view value, bool special) {
  std::string out;
  percent_encode(out, clean_override_input(value), special ? kSpecialQuerySet : kQuerySet);
  return out;
}

// fragment state as state override
std::string canonicalize_fragment_override(std::string_view value) {
  std::string out;
  percent_encode(out, clean_override_input(value), kFragmentSet);
  return out;
}

}  // namespace detail

}  // namespace url
