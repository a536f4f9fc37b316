// The life of a page call on the bridge, without the toolkit: from the
// request the engine hands over to the answer that goes back. A backend
// only translates its request objects to a Request and an Exchange, feeds
// the body as it arrives and stops reading when told to.
//
//   open: the key first (a wrong one is released at once with the engine's
//   own failure), then POST with an Origin only, the command from the
//   address, the permission decision (a refusal is answered without reading
//   the body), then a place in the table of calls in flight;
//   body: each piece, capped per call and for all calls in flight together;
//   body_end: the arguments, then the hand-over to the router or handler;
//   the answer: from any thread, exactly once; a call whose every responder
//   has gone without answering is answered for it.
//
// Every call in flight counts against one budget from its first body byte
// until it is answered: a page that floods the bridge gets a sentence back
// for the calls over it, and nothing else changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/webview/bridge.h"
#include "platform/webview/invoke.h"

namespace webview {
struct AppParts;
}

namespace webview::bridge {

// What all calls in flight may hold together: 32 calls at the per-call cap,
// or ~120 export chunks sent as JSON arrays, far beyond what a page waiting
// for its answers has under way, and small beside the memory the engine
// itself takes.
inline constexpr size_t kMaxInFlightBytes = size_t{32} << 20;
// What a call counts for before its first body byte: the request the
// engine keeps for it and our record. It bounds the number of calls in
// flight as well (8,192 at most), whatever their bodies.
inline constexpr size_t kCallBytes = 4096;

// The answer to a call that would take the calls in flight over the budget.
std::string busy_message();
std::string unread_body_message();
std::string no_answer_message();

// One request as the engine hands it over; the views need only outlive open().
struct Request {
  std::string_view method;
  std::optional<std::string_view> origin;  // the Origin header
  std::optional<std::string_view> key;     // the kKeyHeader header
  std::string_view content_type;
  std::string_view url;
  std::shared_ptr<WebView> webview;  // the calling web view of this application; null: none
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// An answer as it goes back to the engine.
struct Response {
  int status = 200;
  Headers headers;
  std::string content_type;
  std::string body;
};

// The backend's side of one request: how it ends. Exactly one of the two is
// called, on the main thread.
class Exchange {
 public:
  virtual ~Exchange() = default;
  virtual void respond(Response response) = 0;
  // Ends the request with the engine's own failure: the page sees the same
  // network error as for an address nobody serves, nothing of ours.
  virtual void fail() = 0;
};

class Calls {
 public:
  using Id = uint64_t;

  // Built and used on the main thread; answers may come from any thread
  // and reach it through app.run_on_main.
  Calls(Bridge& bridge, App& app, const AppParts& parts, size_t budget = kMaxInFlightBytes);
  ~Calls();
  Calls(const Calls&) = delete;
  Calls& operator=(const Calls&) = delete;

  // A new request. nullopt: it has been finished here (released, refused or
  // answered) and its body is not wanted. Otherwise feed its body.
  std::optional<Id> open(const Request& request, std::unique_ptr<Exchange> exchange);
  // The next piece of the body. False: the call is over (answered for being
  // too large, or gone); stop reading.
  bool body(Id id, std::span<const uint8_t> piece);
  // The whole body has arrived: the call goes to its router or handler.
  void body_end(Id id);
  // The body could not be read.
  void body_failed(Id id);

  size_t pending() const { return calls_.size(); }
  size_t bytes_in_flight() const { return in_flight_; }
  size_t peak_bytes_in_flight() const { return peak_; }
  size_t budget() const { return budget_; }

 private:
  struct Call {
    std::unique_ptr<Exchange> exchange;
    std::string origin;  // the caller's, for the answer's CORS header
    Decision decision;
    std::shared_ptr<WebView> webview;
    std::string content_type;
    std::vector<uint8_t> body;
    size_t charged = 0;
    bool reading = true;
  };
  // The way back to this table from a responder, cut when the table goes.
  struct Link;
  // Shared by the copies of one call's responder.
  struct Ticket;

  bool charge(Call& call, size_t bytes);
  void answer(Id id, bool ok, const Json& value);
  static void respond(Exchange& exchange, const std::string& origin, bool ok, const Json& value);

  Bridge& bridge_;
  const AppParts& parts_;
  size_t budget_;
  std::shared_ptr<Link> link_;
  std::map<Id, Call> calls_;
  Id next_ = 1;
  size_t in_flight_ = 0;
  size_t peak_ = 0;
};

}  // namespace webview::bridge
