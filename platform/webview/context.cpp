/*
 * Gives Context its defaulted constructor, move operations and destructor, defined out of line.
 */
#include "platform/webview/config.h"

namespace webview {

Context::Context() = default;
Context::Context(Context&&) noexcept = default;
Context& Context::operator=(Context&&) noexcept = default;
Context::~Context() = default;

}  // namespace webview
