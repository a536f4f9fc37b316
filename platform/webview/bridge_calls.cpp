#include "platform/webview/bridge_calls.h"

#include <algorithm>
#include <atomic>

#include "platform/webview/app.h"
#include "platform/webview/app_parts.h"

namespace webview::bridge {

std::string busy_message() {
  return "The commands under way are too many or too large; try again once they have been "
         "answered.";
}

std::string unread_body_message() { return "The command's arguments could not be read."; }

std::string no_answer_message() { return "The command ended without an answer."; }

struct Calls::Link : std::enable_shared_from_this<Link> {
  Link(Calls* table, App* owner) : calls(table), app(owner), main(std::this_thread::get_id()) {}

  // An answer from any thread; on the main thread it goes out at once.
  void deliver(Id id, bool ok, Json value) {
    std::unique_lock lock(mutex);
    if (!calls) return;
    if (std::this_thread::get_id() == main) {
      Calls* table = calls;
      lock.unlock();
      table->answer(id, ok, value);
      return;
    }
    // Posted under the lock, so the table cannot go while it is posted; the
    // answer is dropped when the loop has ended.
    (void)app->run_on_main([self = shared_from_this(), id, ok, value = std::move(value)]() mutable {
      self->deliver(id, ok, std::move(value));
    });
  }

  std::mutex mutex;
  Calls* calls;  // null once the table has gone
  App* app;
  const std::thread::id main;
};

// When the last copy of a call's responder goes without an answer, the call
// is answered for it, so a handler that drops a call does not leave the
// page's promise and the call's budget held for the life of the page. After
// an answer this does nothing.
struct Calls::Ticket {
  Ticket(std::shared_ptr<Link> to, Id call) : link(std::move(to)), id(call) {}
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;
  ~Ticket() {
    // An answer posted from a worker may not have reached the table yet.
    if (!answered.load()) link->deliver(id, false, no_answer_message());
  }
  std::shared_ptr<Link> link;
  Id id;
  std::atomic<bool> answered{false};
};

Calls::Calls(Bridge& bridge, App& app, const AppParts& parts, size_t budget)
    : bridge_(bridge), parts_(parts), budget_(budget), link_(std::make_shared<Link>(this, &app)) {}

Calls::~Calls() {
  std::lock_guard lock(link_->mutex);
  link_->calls = nullptr;
  link_->app = nullptr;
}

std::optional<Calls::Id> Calls::open(const Request& request, std::unique_ptr<Exchange> exchange) {
  // The key before anything else: a call without it learns nothing from us,
  // whatever its address, method or body.
  if (!bridge_.admit(request.key.value_or(std::string_view()))) {
    exchange->fail();
    return std::nullopt;
  }
  // Only the engine's own fetch from a page passes: an <img> or a navigation
  // arrives as a GET, and nothing without an Origin is a page call.
  if (request.method != "POST" || !request.origin || !request.webview) {
    exchange->fail();
    return std::nullopt;
  }
  std::string origin(*request.origin);
  auto command = command_from_url(request.url);
  if (!command) {
    respond(*exchange, origin, false, command.error());
    return std::nullopt;
  }
  auto window = request.webview->window();
  std::string window_label = window ? window->label() : std::string();
  Decision decision =
      bridge_.decide(*command, Caller{origin, window_label, request.webview->label()});
  // A refusal is answered before a byte of the body is read.
  if (decision.kind == Decision::Kind::Refuse) {
    respond(*exchange, origin, false, decision.error);
    return std::nullopt;
  }
  Call call{std::move(exchange),
            std::move(origin),
            std::move(decision),
            request.webview,
            std::string(request.content_type),
            {},
            0,
            true};
  if (!charge(call, kCallBytes)) {
    respond(*call.exchange, call.origin, false, busy_message());
    return std::nullopt;
  }
  Id id = next_++;
  calls_.emplace(id, std::move(call));
  return id;
}

bool Calls::charge(Call& call, size_t bytes) {
  if (bytes > budget_ - in_flight_) return false;
  in_flight_ += bytes;
  call.charged += bytes;
  peak_ = std::max(peak_, in_flight_);
  return true;
}

bool Calls::body(Id id, std::span<const uint8_t> piece) {
  auto it = calls_.find(id);
  if (it == calls_.end() || !it->second.reading) return false;
  Call& call = it->second;
  // Refused as soon as it is too large, before it is read whole.
  if (piece.size() > kMaxBodyBytes - call.body.size()) {
    answer(id, false, body_too_large_message());
    return false;
  }
  if (!charge(call, piece.size())) {
    answer(id, false, busy_message());
    return false;
  }
  call.body.insert(call.body.end(), piece.begin(), piece.end());
  return true;
}

void Calls::body_failed(Id id) {
  auto it = calls_.find(id);
  if (it == calls_.end() || !it->second.reading) return;
  answer(id, false, unread_body_message());
}

void Calls::body_end(Id id) {
  auto it = calls_.find(id);
  if (it == calls_.end() || !it->second.reading) return;
  Call& call = it->second;
  call.reading = false;
  auto payload = payload_from_body(call.content_type, std::exchange(call.body, {}));
  if (!payload) {
    answer(id, false, payload.error());
    return;
  }
  auto ticket = std::make_shared<Ticket>(link_, id);
  Responder responder([ticket](bool ok, Json value) {
    ticket->answered.store(true);
    ticket->link->deliver(ticket->id, ok, std::move(value));
  });
  // Taken out of the entry: a handler may answer, and so remove it, before
  // the hand-over returns.
  Decision decision = std::move(call.decision);
  Invoke invoke{std::string(), std::move(*payload), call.webview, std::move(responder)};
  bridge_.dispatch(decision, std::move(invoke), parts_.plugins, parts_.invoke_handler);
}

void Calls::answer(Id id, bool ok, const Json& value) {
  auto it = calls_.find(id);
  if (it == calls_.end()) return;  // answered already
  Call call = std::move(it->second);
  calls_.erase(it);
  in_flight_ -= call.charged;
  respond(*call.exchange, call.origin, ok, value);
}

void Calls::respond(Exchange& exchange, const std::string& origin, bool ok, const Json& value) {
  EncodedAnswer encoded = encode_answer(ok, value);
  exchange.respond(
      Response{encoded.status,
               {{"Access-Control-Allow-Origin", origin}, {"Cache-Control", "no-store"}},
               std::string(kJsonContentType),
               std::move(encoded.body)});
}

}  // namespace webview::bridge
