// The basic URL parser. It writes the serialization straight into one
// string and records the component offsets, so a parse is one pass and
// (almost always) one allocation.
//
// Input is UTF-8. Every decision the state machine makes is on an ASCII byte,
// and no byte of a multi-byte sequence is ASCII, so walking bytes is the same
// as walking code points. Ill-formed UTF-8 is replaced by U+FFFD up front.
#include <array>
#include <cstring>

#include "platform/url/bytes_internal.h"
#include "platform/url/host_internal.h"
#include "platform/url/parser_internal.h"
#include "platform/url/percent_internal.h"
#include "platform/url/url.h"
#include "platform/url/url_internal.h"

namespace url {

using namespace detail;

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

// The basic URL parser's state machine. The URL Standard walks the input
// one code point at a time, collecting a buffer, and "decrease pointer by 1"
// hands the same code point to the next state. Here a state scans ahead to
// where its buffer would end and handles that text whole; it then calls the
// next state with p_ on the code point that state starts from. One member
// function per state, except where a fast path walks through a few states
// at once, in the function of the first.
//
// The numbers in the comments are the steps of each state as the Standard
// numbers them. Steps that only report a validation error do nothing here;
// steps for a state override appear only where one is run, in path_override
// and the canonicalize_*_override functions. Setting a component "to the
// empty string" is writing its delimiter ('?', '#'); the URL serializer's
// work is done as the components are written.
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
    // 3. A file URL's path that is only a normalized Windows drive letter
    // stays.
    if (scheme_ == SchemeType::File && o.size() - ps == 3 && o[ps] == '/' &&
        is_alpha(static_cast<unsigned char>(o[ps + 1])) && o[ps + 2] == ':')
      return;
    // 4. Remove the last segment.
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

// scheme start state, scheme state, and the states a scheme leads to
// before the authority, the path or a relative reference.
const char* Parser::run() {
  size_t i = 0;
  bool has_scheme = false;
  uint8_t seen = 0;
  // scheme start state 1: c is an ASCII alpha, so the scheme state follows
  // (2: otherwise the no scheme state, below).
  if (!in_.empty() && is_alpha(static_cast<unsigned char>(in_[0]))) {
    // scheme state 1: ASCII alphanumerics, '+', '-' and '.' make the
    // buffer; one scan finds where they end and whether a capital is
    // among them.
    i = scan_bytes(kSchemeTable, in_, 1, kSchemeOther, seen);
    // 2: they end at ':' (3: anything else means no scheme).
    has_scheme = i < in_.size() && in_[i] == ':';
  }
  if (has_scheme) {
    // scheme state 2.2: the buffer, lower-cased, is url's scheme (2.1 and
    // 2.3 are for a state override).
    std::string& o = out();
    o.append(in_.data(), i + 1);
    if ((seen | kSchemeTable[static_cast<unsigned char>(in_[0])]) & kSchemeUpper)
      for (size_t k = 0; k < i; ++k) o[k] = lower(o[k]);
    url_.scheme_end_ = i;
    scheme_ = classify_scheme(std::string_view(o.data(), i));
    p_ = i + 1;
    // 2.5: "file" goes to the file state.
    if (scheme_ == SchemeType::File) return file_state();
    if (special()) {
      if (base_ && base_->scheme() == std::string_view(o.data(), i)) {
        // 2.6: a special URL with a base of the same scheme goes to the
        // special relative or authority state:
        //   1. "//": the special authority ignore slashes state, past both;
        //   2. otherwise: the relative state.
        if (c() == '/' && at(p_ + 1) == '/') {
          p_ += 2;
        } else {
          return relative_state();
        }
      } else if (c() == '/' && at(p_ + 1) == '/') {
        // 2.7: any other special URL goes to the special authority slashes
        // state: 1. past "//", 2. or nothing skipped; either way the
        // special authority ignore slashes state follows.
        p_ += 2;
      }
      // special authority ignore slashes state: 2. every further '/' or '\'
      // is skipped; 1. at anything else, the authority state.
      while (c() == '/' || c() == '\\') ++p_;
      return authority_state();
    }
    if (c() == '/') {
      // 2.8: past the '/', the path or authority state:
      //   1. c is '/': the authority state, past it;
      //   2. otherwise: the path state, with no host.
      ++p_;
      if (c() == '/') {
        ++p_;
        return authority_state();
      }
      no_host();
      return path_state();
    }
    // 2.9: url's path is an empty opaque path; the opaque path state.
    no_host();
    url_.opaque_path_ = true;
    return opaque_path_state();
  }

  // no scheme state (from the start of the input: scheme start state 2,
  // scheme state 3)
  p_ = 0;
  // 1. No base, or a base with an opaque path and c is not '#': failure.
  if (!base_) return "a relative URL without a base";
  if (base_->opaque_path_) {
    if (c() != '#') return "a relative URL against a base with an opaque path";
    // 2. A base with an opaque path and c is '#': base's scheme, path and
    // query, an empty fragment, and the fragment state.
    write_scheme(base_->scheme());
    no_host();
    url_.opaque_path_ = true;
    copy_base_path();
    copy_base_query();
    ++p_;
    fragment_state();
    return nullptr;
  }
  // 3. Base's scheme is not "file": the relative state; 4. otherwise the
  // file state. The scheme is written here for both (relative state 2,
  // file state 1).
  write_scheme(base_->scheme());
  if (scheme_ != SchemeType::File) return relative_state();
  return file_state();
}

// relative state. Url's scheme is base's already (step 2): the scheme
// state or the no scheme state wrote it.
const char* Parser::relative_state() {
  // 3. '/', or 4. '\' in a special URL: the relative slash state.
  if (c() == '/' || (special() && c() == '\\')) {
    ++p_;
    return relative_slash_state();
  }
  // 5.1: base's username, password, host, port, path and query.
  copy_base_authority();
  copy_base_path();
  copy_base_query();
  // 5.2: '?': an empty query, then the query state.
  if (c() == '?') {
    drop_query();
    ++p_;
    query_state();
    return nullptr;
  }
  // 5.3: '#': an empty fragment, then the fragment state.
  if (c() == '#') {
    ++p_;
    fragment_state();
    return nullptr;
  }
  // 5.4: anything else: no query, the path shortened, then the path state
  // from c.
  if (c() != -1) {
    drop_query();
    shorten_path();
    return path_state();
  }
  return nullptr;
}

// relative slash state
const char* Parser::relative_slash_state() {
  // 1. A special URL and '/' or '\': the special authority ignore slashes
  // state, which skips every further '/' or '\'.
  if (special() && (c() == '/' || c() == '\\')) {
    ++p_;
    while (c() == '/' || c() == '\\') ++p_;
    return authority_state();
  }
  // 2. '/': the authority state.
  if (c() == '/') {
    ++p_;
    return authority_state();
  }
  // 3. Otherwise base's username, password, host and port, and the path
  // state from c.
  copy_base_authority();
  return path_state();
}

// authority state. The Standard collects the authority into the buffer,
// moves the buffer into the userinfo at each '@' (step 1), and at the
// authority's end gives what follows the last '@' to the host state (step
// 2). The authority ends at EOF, '/', '?' or '#', or '\' in a special URL;
// one scan finds that end and notes whether an '@', a ':' or a bracket
// comes before it, so a URL without userinfo goes straight to the host
// state.
const char* Parser::authority_state() {
  std::string& o = out();
  o += "//";
  uint8_t seen = 0;
  const uint8_t stop = special() ? kAuthorityEnd | kAuthorityBackslash : kAuthorityEnd;
  const size_t end = scan_bytes(kAuthorityTable, in_, p_, stop, seen);
  url_.username_start_ = o.size();
  // 2.2: no '@': all of it goes to the host state.
  if (!(seen & kAuthorityAt)) {
    url_.username_end_ = url_.password_start_ = url_.password_end_ = o.size();
    return host_state(end, seen);
  }
  // Step 1 for every '@' at once: the last '@' ends the userinfo, and
  // earlier ones are part of it (1.2 prepends them as "%40", which is what
  // encoding them gives).
  const std::string_view authority = in_.substr(p_, end - p_);
  const size_t at_sign = authority.rfind('@');
  // 2.1: an '@' and then no host: failure.
  if (at_sign + 1 == authority.size()) return "a URL with credentials and no host";
  // 1.4: the first ':' of the userinfo ends the username (1.4.1); the rest
  // is the password. Both are encoded with the userinfo percent-encode set
  // (1.4.2-1.4.4).
  const std::string_view userinfo = authority.substr(0, at_sign);
  const size_t colon = userinfo.find(':');
  percent_encode(o, userinfo.substr(0, colon), kUserinfoSet);
  url_.username_end_ = o.size();
  url_.password_start_ = url_.password_end_ = o.size();
  // Written as the URL serializer writes credentials (its step 2.2): ':'
  // and the password only when the password is not empty, '@' only when
  // the URL has a username or a password.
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
  // 2.2: the host state, from just after the last '@'.
  p_ += at_sign + 1;
  // What the host and port hold, without the userinfo.
  seen = 0;
  scan_bytes(kAuthorityTable, in_, p_, stop, seen);
  return host_state(end, seen);
}

// host state (hostname state). The Standard collects the host into the
// buffer up to a ':' outside brackets (step 2) or to the authority's end
// (step 3), noting brackets as it goes (step 4); seen tells which of those
// searches is needed at all. Steps 1, 2.2, 3.2 and 3.6 are for a state
// override.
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
  // 2.1: an empty host before a port, and 3.1: an empty host in a special
  // URL, are failures.
  if (buffer.empty() && (port_follows || sp)) return "a URL with an empty host";
  // 2.3-2.4, 3.3-3.4: host parsing the buffer (opaque when the URL is not
  // special); failure is failure.
  url_.host_start_ = out().size();
  const HostParseResult r = parse_host(buffer, !sp, out());
  if (r == HostParseResult::Failure) return "an invalid host";
  url_.host_end_ = out().size();
  url_.host_kind_ = static_cast<HostKind>(r);
  // 2.5: the port state, past the ':'.
  if (port_follows) {
    ++p_;
    return port_state(p_);
  }
  // 3.5: the path start state.
  url_.path_start_ = out().size();
  return path_start_state();
}

// port state. Steps 2.1.5 and 2.2 are for a state override.
const char* Parser::port_state(size_t begin) {
  uint32_t value = 0;
  const bool sp = special();
  while (p_ < in_.size()) {
    const char ch = in_[p_];
    // 1. ASCII digits make the port. 2.1.2 (above 65535: failure) is
    // checked as they come, which also keeps the value from overflowing.
    if (is_digit(static_cast<unsigned char>(ch))) {
      value = value * 10 + static_cast<uint32_t>(ch - '0');
      if (value > 65535) return "a port out of range";
      ++p_;
      continue;
    }
    // 2. EOF, '/', '?', '#', or '\' in a special URL, end the port;
    // 3. anything else is a failure.
    if (ch == '/' || ch == '?' || ch == '#' || (sp && ch == '\\')) break;
    return "an invalid port";
  }
  // 2.1: digits were read: 2.1.3, the scheme's default port is no port.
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
  // 2.3: the path start state, from c.
  url_.path_start_ = out().size();
  return path_start_state();
}

// path start state. Step 5 is for a state override; so is the condition of
// steps 2 and 3, which a state override never reaches here (its dummy URL is
// special).
const char* Parser::path_start_state() {
  url_.path_start_ = out().size();
  // 1. A special URL: the path state, past c when c is '/' or '\'.
  if (special()) {
    if (c() == '/' || c() == '\\') ++p_;
    return path_state();
  }
  // 2. '?': an empty query, then the query state.
  if (c() == '?') {
    ++p_;
    query_state();
    return nullptr;
  }
  // 3. '#': an empty fragment, then the fragment state.
  if (c() == '#') {
    ++p_;
    fragment_state();
    return nullptr;
  }
  // 4. Anything else: the path state, past c when c is '/'.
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

// path state. The Standard collects a segment into the buffer,
// percent-encoding each code point with the path percent-encode set (step
// 2.3), up to the segment's end (step 1: EOF, '/', '\' in a special URL,
// and without a state override '?' or '#'); there it decides what the
// segment does to the path (1.2-1.4) and where to go next (1.6, 1.7).
// Here each segment is written as '/' followed by its encoded text, and the
// segment just read is checked for dots when it ends.
//
// Most paths need none of that: one scan finds the path's end ('?' or '#')
// and what it holds, and a path without '\' separators (special URLs),
// without a segment that may be "." or ".." and not a file path (drive
// letters) is written whole, its bytes of the path percent-encode set
// encoded: steps 1.2-1.4 would change nothing in it.
const char* Parser::path_state() {
  std::string& o = out();
  const bool sp = special();
  const bool file = scheme_ == SchemeType::File;
  if (!path_override_ && !file) {
    uint8_t seen = 0;
    const size_t end = scan_bytes(kPathTable, in_, p_, kPathEnd, seen);
    const bool separators = sp && (seen & kPathBackslash);
    if (!separators && !((seen & (kPathDot | kPathPercent)) && may_hold_dot_segment(p_, end))) {
      o.push_back('/');
      if (seen & kPathEncode)
        percent_encode(o, in_.substr(p_, end - p_), kPathSet);
      else
        o.append(in_, p_, end - p_);
      p_ = end;
      // 1.6, 1.7: c is '?' or '#': the query state or the fragment state
      // follows.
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
    // 2.3: the plain run of the segment, copied in one go, then the next
    // byte that needs encoding.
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
    // 1. The end of a segment; the buffer is the segment as written.
    const std::string_view buffer(o.data() + seg + 1, o.size() - seg - 1);
    const bool slash = ch == '/' || (sp && ch == '\\');
    if (buffer.size() <= 6 && is_double_dot(buffer)) {
      // 1.2: a double-dot segment goes, and so does the one before it
      // (1.2.1); at the path's end an empty segment takes their place
      // (1.2.2).
      o.resize(seg);
      shorten_path();
      if (!slash) o.push_back('/');
    } else if (buffer.size() <= 3 && is_single_dot(buffer)) {
      // 1.3: a single-dot segment goes; at the path's end an empty segment
      // takes its place.
      o.resize(seg);
      if (!slash) o.push_back('/');
    } else if (file && seg == url_.path_start_ && buffer.size() == 2 &&
               is_alpha(static_cast<unsigned char>(buffer[0])) &&
               (buffer[1] == ':' || buffer[1] == '|')) {
      // 1.4.1: a file URL's first segment that is a Windows drive letter
      // gets ':' as its second code point. (1.4.2: every other segment is
      // in the path already.)
      o[seg + 2] = ':';
    }
    // 1.5: a new segment after a separator.
    if (slash) {
      ++p_;
      seg = o.size();
      o.push_back('/');
      continue;
    }
    // 1.6: '?': the query state; 1.7: '#': the fragment state.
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
    // 1. '?': an empty query, then the query state.
    if (ch == '?') {
      ++p_;
      query_state();
      return nullptr;
    }
    // 2. '#': an empty fragment, then the fragment state.
    if (ch == '#') {
      ++p_;
      fragment_state();
      return nullptr;
    }
    if (ch == ' ') {
      // 3. A space right before the query or fragment is "%20": it would
      // otherwise be lost when either is later removed.
      const int next = at(p_ + 1);
      if (next == '?' || next == '#')
        o += "%20";
      else
        o.push_back(' ');
    } else {
      // 4.3: anything else, encoded with the C0 control percent-encode set.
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

// query state. The encoding is always UTF-8 (step 1 has nothing to do), and
// the buffer of step 3 is the input up to '#' or EOF, which step 2 encodes
// with the special-query percent-encode set in a special URL, else with the
// query percent-encode set (2.1-2.2), going on to the fragment state after a
// '#' (2.4).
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

// fragment state: 1.3, the rest of the input, encoded with the fragment
// percent-encode set.
void Parser::fragment_state() {
  std::string& o = out();
  url_.fragment_start_ = o.size();
  o.push_back('#');
  percent_encode(o, in_.substr(p_), kFragmentSet);
  p_ = in_.size();
}

// file state
const char* Parser::file_state() {
  // 1. The scheme is "file" (written already); 2. the host, the empty host,
  // is written by whichever branch below keeps it.
  out().resize(url_.scheme_end_ + 1);
  // 3. '/' or '\': the file slash state.
  if (c() == '/' || c() == '\\') {
    ++p_;
    return file_slash_state();
  }
  if (base_ && base_->scheme() == "file") {
    // 4.1: a file base: its host, path and query.
    copy_base_authority();
    copy_base_path();
    copy_base_query();
    // 4.2: '?': an empty query, then the query state.
    if (c() == '?') {
      drop_query();
      ++p_;
      query_state();
      return nullptr;
    }
    // 4.3: '#': an empty fragment, then the fragment state.
    if (c() == '#') {
      ++p_;
      fragment_state();
      return nullptr;
    }
    // 4.4: anything else: no query (4.4.1); the path shortened (4.4.2), or
    // emptied when the rest starts with a Windows drive letter (4.4.3);
    // then the path state from c (4.4.4).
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
  // 5. Otherwise the empty host, and the path state from c.
  out() += "//";
  url_.username_start_ = url_.username_end_ = url_.password_start_ = url_.password_end_ =
      url_.host_start_ = url_.host_end_ = out().size();
  url_.host_kind_ = HostKind::Empty;
  url_.path_start_ = out().size();
  return path_state();
}

// file slash state
const char* Parser::file_slash_state() {
  // 1. '/' or '\': the file host state.
  if (c() == '/' || c() == '\\') {
    ++p_;
    return file_host_state();
  }
  // 2.1: a file base: its host (2.1.1), and its path[0] when that is a
  // normalized Windows drive letter and the rest does not start with one
  // (2.1.2).
  if (base_ && base_->scheme() == "file") {
    copy_base_authority();
    if (!starts_with_windows_drive_letter(p_)) {
      const Url& b = *base_;
      const std::string_view bp(b.href_.data() + b.path_start_, base_path_end() - b.path_start_);
      if (bp.size() >= 3 && bp[0] == '/' && is_alpha(static_cast<unsigned char>(bp[1])) &&
          bp[2] == ':' && (bp.size() == 3 || bp[3] == '/'))
        out().append(bp.substr(0, 3));
    }
    return path_state();
  }
  // 2.2: the path state from c, with the empty host of the file state.
  out() += "//";
  url_.username_start_ = url_.username_end_ = url_.password_start_ = url_.password_end_ =
      url_.host_start_ = url_.host_end_ = out().size();
  url_.host_kind_ = HostKind::Empty;
  url_.path_start_ = out().size();
  return path_state();
}

// file host state. Step 2 collects the buffer up to EOF, '/', '\', '?' or
// '#', where step 1 takes over. Steps 1.2.2 and 1.3.5 are for a state
// override.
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
    // 1.1: a Windows drive letter where the host would be: the path state
    // reads it again, as the first path segment.
    url_.host_end_ = o.size();
    url_.host_kind_ = HostKind::Empty;
    url_.path_start_ = o.size();
    p_ = begin;
    return path_state();
  }
  if (!buffer.empty()) {
    // 1.3.1-1.3.2: host parsing the buffer (a file URL is special); failure
    // is failure. 1.3.3: "localhost" is the empty host.
    const HostParseResult r = parse_host(buffer, false, o);
    if (r == HostParseResult::Failure) return "an invalid host";
    if (std::string_view(o.data() + url_.host_start_, o.size() - url_.host_start_) == "localhost") {
      o.resize(url_.host_start_);
      url_.host_kind_ = HostKind::Empty;
    } else {
      url_.host_kind_ = static_cast<HostKind>(r);
    }
  } else {
    // 1.2.1: an empty buffer is the empty host.
    url_.host_kind_ = HostKind::Empty;
  }
  // 1.2.3, 1.3.6: the path start state.
  url_.host_end_ = o.size();
  return path_start_state();
}

// ---------------------------------------------------------------------------
// The API entry: input cleaned up, the state machine run, the result
// serialized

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
  // The basic URL parser, 1.3: no leading or trailing C0 control or space.
  size_t b = 0, e = input.size();
  while (b < e && static_cast<unsigned char>(input[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(input[e - 1]) <= 0x20) --e;
  input = input.substr(b, e - b);

  std::string scratch;
  bool has_tab_or_newline = false, has_non_ascii = false;
  scan_input(input, has_tab_or_newline, has_non_ascii);
  // 3: no ASCII tab or newline.
  if (has_tab_or_newline) {
    scratch.reserve(input.size());
    for (char ch : input)
      if (ch != '\t' && ch != '\n' && ch != '\r') scratch.push_back(ch);
    input = scratch;
  }
  // The Standard's input is code points; bytes that are not UTF-8 could be
  // none, so they become U+FFFD.
  if (has_non_ascii && !is_valid_utf8(input)) {
    scratch = sanitize_utf8(input);
    input = scratch;
  }

  // Built in place of the result, which is returned as it is (no move).
  base::Result<Url> result{Url()};
  Url& url = *result;
  url.href_.reserve(input.size() + (base ? base->href_.size() : 0) + 8);
  // 4 and on: the state machine, from the scheme start state.
  Parser parser(input, base, url);
  if (const char* failure = parser.run()) {
    result = base::err(std::string("invalid URL: ") + failure);
    return result;
  }

  // The URL serializer, 3: a path that begins with an empty segment,
  // without a host, would read back as a host; "/." keeps it a path.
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

// ---------------------------------------------------------------------------
// The parser from a state override, on a dummy URL (URL Pattern's
// canonicalisers). The URL is given, so of the basic URL parser's steps 1-3
// only 2-3 apply: tabs and newlines go, leading and trailing spaces stay.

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

// hostname state as state override. The dummy URL has no credentials and
// no port, so host state 3.2 never fails here.
base::Result<std::string> canonicalize_hostname_override(std::string_view value,
                                                         std::string_view scheme) {
  const std::string in = clean_override_input(value);
  const SchemeType type = classify_scheme(scheme);
  const bool sp = type != SchemeType::Other;
  std::string out;
  // host state 1: a file URL goes to the file host state, where a state
  // override skips the drive letter (1.1) and returns after the host
  // (1.2.2, 1.3.5).
  if (type == SchemeType::File) {
    size_t end = 0;
    while (end < in.size() && in[end] != '/' && in[end] != '\\' && in[end] != '?' && in[end] != '#')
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
    // 2.2: a ':' outside brackets is a failure in the hostname state.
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

// port state as state override: any other code point ends the port (step
// 2's condition), a port read ends the parse (2.1.5), and no digit at all is
// a failure (2.2).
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

// opaque path state as state override: the path ends at '?' or '#' (steps
// 1 and 2); what follows is not asked for.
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

// query state as state override: '#' is query text here (step 2's
// condition).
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
