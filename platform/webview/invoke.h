// One page call as a command handler receives it: the arguments, the
// calling web view and the means to answer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace webview {

using Json = nlohmann::json;

class WebView;

// The page's arguments: a JSON value, or raw bytes.
struct Payload {
  bool is_bytes = false;
  Json json;                   // when !is_bytes (null when the page sent nothing)
  std::vector<uint8_t> bytes;  // when is_bytes
};

// Answers one page call exactly once; later answers are ignored. Thread-safe
// and cheap to copy. An answer for a page that has gone is dropped.
class Responder {
 public:
  using Sink = std::function<void(bool ok, Json value)>;
  Responder() = default;
  explicit Responder(Sink sink);
  void resolve(Json value) const;
  void reject(Json value) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// One page call as a command handler receives it.
struct Invoke {
  std::string command;  // the application command's full name, or a plugin command's part
  Payload payload;
  std::shared_ptr<WebView> webview;  // the calling web view
  Responder responder;
};

}  // namespace webview
