// URL Pattern's constructor strings: a string such as
// "https://*.example.com/app/*" split into the components of an init object,
// on the same tokens a pattern string is made of.
#include "platform/url/pattern_internal.h"

namespace url::detail {

namespace {

// A constructor string parser. Its helpers carry the Standard's names
// (is_protocol_suffix is "is a protocol suffix", safe_token "get a safe
// token", and so on).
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
      case State::Protocol:
        return &result_.protocol;
      case State::Username:
        return &result_.username;
      case State::Password:
        return &result_.password;
      case State::Hostname:
        return &result_.hostname;
      case State::Port:
        return &result_.port;
      case State::Pathname:
        return &result_.pathname;
      case State::Search:
        return &result_.search;
      case State::Hash:
        return &result_.hash;
      default:
        return nullptr;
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

// change state
void ConstructorStringParser::change_state(State new_state, size_t skip) {
  // 1. The component the state read.
  if (state_ != State::Init && state_ != State::Authority && state_ != State::Done)
    *field(state_) = make_component_string();
  // 2. Components skipped over are empty (2.1 hostname, 2.2 pathname: "/"
  // for a special scheme, 2.3 search).
  if (state_ != State::Init && new_state != State::Done) {
    const bool from_before_host = state_ == State::Protocol || state_ == State::Authority ||
                                  state_ == State::Username || state_ == State::Password;
    const bool from_before_path =
        from_before_host || state_ == State::Hostname || state_ == State::Port;
    if (from_before_host &&
        (new_state == State::Port || new_state == State::Pathname || new_state == State::Search ||
         new_state == State::Hash) &&
        !result_.hostname)
      result_.hostname = "";
    if (from_before_path && (new_state == State::Search || new_state == State::Hash) &&
        !result_.pathname)
      result_.pathname = protocol_matches_special_scheme_ ? "/" : "";
    if ((from_before_path || state_ == State::Pathname) && new_state == State::Hash &&
        !result_.search)
      result_.search = "";
  }
  // 3-6.
  state_ = new_state;
  token_index_ += skip;
  component_start_ = token_index_;
  token_increment_ = 0;
}

// compute protocol matches a special scheme flag
Result<void> ConstructorStringParser::compute_protocol_matches_special_scheme() {
  auto c = compile_component(make_component_string(), wrap(canonicalize_protocol), kDefaultOptions);
  if (!c) return std::move(c).take_error();
  protocol_matches_special_scheme_ = matches_special_scheme(*c);
  return base::ok();
}

// parse a constructor string
Result<PatternInit> ConstructorStringParser::run() {
  // 1. The lenient tokens.
  auto tokens = tokenize(input_, TokenizePolicy::Lenient);
  if (!tokens) return std::move(tokens).take_error();
  tokens_ = std::move(*tokens);
  // 2.
  while (token_index_ < tokens_.size()) {
    // 2.1.
    token_increment_ = 1;
    // 2.2: the end.
    if (tokens_[token_index_].type == TokenType::End) {
      // 2.2.1: nothing but a path, a search or a hash was found: the whole
      // string is one of them.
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
      // 2.2.2: an authority with no '@' is a host name.
      if (state_ == State::Authority) {
        rewind_and_set_state(State::Hostname);
        token_index_ += token_increment_;
        continue;
      }
      // 2.2.3-2.2.4.
      change_state(State::Done, 0);
      break;
    }
    // 2.3-2.4: a group is passed over whole; its delimiters are the
    // pattern's, not the URL's.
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
    // 2.5: what ends the state's component, and which state follows.
    switch (state_) {
      case State::Init:
        // "init" 1: a ':' makes what came before it a protocol.
        if (is_protocol_suffix()) rewind_and_set_state(State::Protocol);
        break;
      case State::Protocol:
        // "protocol" 1: at its ':', "//" (1.4) or a special scheme (1.5)
        // leads to the authority, anything else to the path (1.2).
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
        // "authority" 1: an '@' means a username comes first; 2: the end of
        // the authority without one means it was all host name.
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
        // "hostname" 1-2: brackets hide a ':' (3) from the port.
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
    // 2.6.
    token_index_ += token_increment_;
  }
  // 3. A host name without a port: the port is empty.
  if (result_.hostname && !result_.port) result_.port = "";
  return result_;
}

}  // namespace

Result<PatternInit> parse_constructor_string(const U32& input) {
  return ConstructorStringParser(input).run();
}

}  // namespace url::detail
