/*
 * Answers a page call at most once. Copies of a Responder share one State, and the atomic exchange
 * lets only the first resolve or reject reach the sink; later calls are ignored.
 */
#include <atomic>

#include "platform/webview/invoke.h"

namespace webview {

struct Responder::State {
  Sink sink;
  std::atomic<bool> answered{false};
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
}

void Responder::resolve(Json value) const {
  if (state_ && !state_->answered.exchange(true) && state_->sink)
    state_->sink(true, std::move(value));
}

void Responder::reject(Json value) const {
  if (state_ && !state_->answered.exchange(true) && state_->sink)
    state_->sink(false, std::move(value));
}

bool Responder::answered() const { return state_ && state_->answered.load(); }

}  // namespace webview
