// The command table: exact names, parameters supplied in a fixed order (the
// calling window, the managed state, then the JSON arguments by key), the
// first failing parameter answers the call and the body does not run.
#include "src/shell/commands.h"

#include <string>
#include <type_traits>

#include "src/exports/exports.h"
#include "src/lifecycle/leave.h"
#include "src/shell/shell.h"

namespace lumvane {
namespace args {
namespace {

using webview::Json;

std::string invalid_args(std::string_view key, std::string_view command, std::string_view inner) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(inner);
  return text;
}

// What the JSON reader says it found, for a type mismatch.
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + value.dump();
    case Json::value_t::array:
    case Json::value_t::binary:  // a byte array as the bridge reads it
      return "a sequence";
    case Json::value_t::object:
      return "a map";
    default:
      return "a value of another kind";
  }
}

// `whole_number`: a whole number out of the expected range is a wrong
// value, not a wrong type.
std::string mismatch(const Json& value, std::string_view expected, bool whole_number,
                     std::string_view where = {}) {
  std::string text =
      whole_number && value.is_number_integer() ? "invalid value: " : "invalid type: ";
  text += describe(value);
  text.append(where);
  text += ", expected ";
  text.append(expected);
  return text;
}

// The argument is the member of the arguments object named by the key. A
// bytes payload has no members; arguments that are not an object, or lack
// the member, miss the key.
base::Result<const Json*> member(const webview::Payload& payload, std::string_view command,
                                 std::string_view key) {
  if (payload.is_bytes) {
    std::string inner = "command ";
    inner.append(command)
        .append(" expected a value for key ")
        .append(key)
        .append(" but the IPC call used a bytes payload");
    return base::err(invalid_args(key, command, inner));
  }
  if (payload.json.is_object()) {
    auto found = payload.json.find(key);
    if (found != payload.json.end()) return &*found;
  }
  std::string inner = "command ";
  inner.append(command).append(" missing required key ").append(key);
  return base::err(invalid_args(key, command, inner));
}

constexpr std::string_view kByte = "a byte (an integer from 0 to 255)";

}  // namespace

base::Result<std::string> string_arg(const webview::Payload& payload, std::string_view command,
                                     std::string_view key) {
  auto value = member(payload, command, key);
  if (!value) return std::move(value).take_error();
  if (const auto* text = (*value)->get_ptr<const Json::string_t*>()) return *text;
  return base::err(invalid_args(key, command, mismatch(**value, "a string", false)));
}

base::Result<uint64_t> u64_arg(const webview::Payload& payload, std::string_view command,
                               std::string_view key) {
  auto value = member(payload, command, key);
  if (!value) return std::move(value).take_error();
  const Json& v = **value;
  if (const auto* u = v.get_ptr<const Json::number_unsigned_t*>()) return uint64_t{*u};
  if (const auto* i = v.get_ptr<const Json::number_integer_t*>(); i && *i >= 0)
    return static_cast<uint64_t>(*i);
  return base::err(invalid_args(key, command, mismatch(v, "an unsigned 64-bit integer", true)));
}

base::Result<std::vector<uint8_t>> bytes_arg(const webview::Payload& payload,
                                             std::string_view command, std::string_view key) {
  auto value = member(payload, command, key);
  if (!value) return std::move(value).take_error();
  // The bridge has already read a plain byte array into bytes.
  if (const auto* binary = (*value)->get_ptr<const Json::binary_t*>())
    return static_cast<const std::vector<uint8_t>&>(*binary);
  const auto* array = (*value)->get_ptr<const Json::array_t*>();
  if (!array)
    return base::err(invalid_args(key, command, mismatch(**value, "an array of bytes", false)));

  // The hot path of every export: one pass, no per-element allocation or
  // exception, the common parsed form (unsigned) tested first.
  const size_t n = array->size();
  std::vector<uint8_t> out(n);
  const Json* in = array->data();
  uint8_t* dst = out.data();
  for (size_t i = 0; i < n; ++i) {
    if (const auto* u = in[i].get_ptr<const Json::number_unsigned_t*>(); u && *u <= 255) {
      dst[i] = static_cast<uint8_t>(*u);
      continue;
    }
    if (const auto* s = in[i].get_ptr<const Json::number_integer_t*>(); s && *s >= 0 && *s <= 255) {
      dst[i] = static_cast<uint8_t>(*s);
      continue;
    }
    return base::err(
        invalid_args(key, command, mismatch(in[i], kByte, true, " at index " + std::to_string(i))));
  }
  return out;
}

}  // namespace args

namespace {

using webview::Invoke;
using webview::Json;
using webview::Responder;
using webview::WebView;

template <class T>
void answer(const Responder& responder, const base::Result<T>& result) {
  if (!result)
    responder.reject(Json(result.error()));
  else if constexpr (std::is_void_v<T>)
    responder.resolve(Json(nullptr));
  else
    responder.resolve(Json(*result));
}

// Supplies a command's parameters in the order they are asked for. The first
// that fails answers the call; the ones after it are then not read, and the
// runner returns without running the body.
class Params {
 public:
  explicit Params(Invoke& call) : call_(call) {}

  bool failed() const { return failed_; }

  // `window`: only a web view that sits in a web-view window may call.
  std::shared_ptr<WebView> window() {
    if (failed_) return nullptr;
    if (call_.webview && call_.webview->window()) return call_.webview;
    return fail("invalid args `window` for command `" + call_.command +
                "`: the calling web view is not part of a web-view window");
  }

  // `state`: the managed Exports.
  Exports* state(const std::shared_ptr<WebView>& window) {
    if (failed_) return nullptr;
    if (auto* exports = window->app().states().try_get<Exports>()) return exports;
    return fail("invalid args `state` for command `" + call_.command +
                "`: state not managed: Exports");
  }

  std::string string(std::string_view key) {
    return failed_ ? std::string() : take(args::string_arg(call_.payload, call_.command, key));
  }
  uint64_t u64(std::string_view key) {
    return failed_ ? 0 : take(args::u64_arg(call_.payload, call_.command, key));
  }
  std::vector<uint8_t> bytes(std::string_view key) {
    return failed_ ? std::vector<uint8_t>()
                   : take(args::bytes_arg(call_.payload, call_.command, key));
  }

 private:
  std::nullptr_t fail(std::string text) {
    failed_ = true;
    call_.responder.reject(Json(std::move(text)));
    return nullptr;
  }
  template <class T>
  T take(base::Result<T> result) {
    if (result) return std::move(result).value();
    fail(result.error());
    return T{};
  }

  Invoke& call_;
  bool failed_ = false;
};

void run_export_begin(Invoke& call) {
  Params p(call);
  auto window = p.window();
  auto* state = p.state(window);
  auto name = p.string("name");
  if (p.failed()) return;
  answer(call.responder, export_begin(*window, *state, name));
}

void run_export_chunk(Invoke& call) {
  Params p(call);
  auto window = p.window();
  auto* state = p.state(window);
  auto id = p.string("id");
  auto offset = p.u64("offset");
  auto bytes = p.bytes("bytes");
  if (p.failed()) return;
  answer(call.responder, export_chunk(*window, *state, id, offset, bytes));
}

void run_export_cancel(Invoke& call) {
  Params p(call);
  auto window = p.window();
  auto* state = p.state(window);
  auto id = p.string("id");
  if (p.failed()) return;
  answer(call.responder, export_cancel(*window, *state, id));
}

void run_open_external(Invoke& call) {
  Params p(call);
  auto window = p.window();
  auto url = p.string("url");
  if (p.failed()) return;
  answer(call.responder, open_external(*window, url));
}

void run_export_finish(Invoke& call) {
  Params p(call);
  auto window = p.window();
  auto* state = p.state(window);
  auto id = p.string("id");
  auto size = p.u64("size");
  if (p.failed()) return;
  export_finish(
      std::move(window), *state, std::move(id), size,
      [responder = call.responder](base::Result<bool> saved) { answer(responder, saved); });
}

void run_native_leave_complete(Invoke& call) {
  Params p(call);
  auto window = p.window();
  auto nonce = p.string("nonce");
  if (p.failed()) return;
  // A confirmed reload is answered before it starts; the answer then stands
  // whatever the reload does.
  const auto& responder = call.responder;
  answer(responder,
         native_leave_complete(*window, nonce, [&responder] { responder.resolve(nullptr); }));
}

void run_open_workspace(Invoke& call) {
  Params p(call);
  auto window = p.window();
  if (p.failed()) return;
  open_workspace(std::move(window), [responder = call.responder](base::Result<void> opened) {
    answer(responder, opened);
  });
}

// The whole call, parameters included, moves into a task of the run time;
// its answer arrives after the table has returned.
void as_task(Invoke& call, void (*body)(Invoke&)) {
  if (!call.webview) {
    body(call);  // no application to run a task on: answered by `window` at once
    return;
  }
  auto moved = std::make_shared<Invoke>(
      Invoke{call.command, std::move(call.payload), call.webview, call.responder});
  call.webview->app().spawn([moved, body] { body(*moved); });
}

}  // namespace

bool dispatch_command(Invoke& call) {
  const std::string& name = call.command;
  if (name == "export_begin")
    run_export_begin(call);
  else if (name == "export_chunk")
    run_export_chunk(call);
  else if (name == "export_cancel")
    run_export_cancel(call);
  else if (name == "open_external")
    run_open_external(call);
  else if (name == "export_finish")
    as_task(call, run_export_finish);
  else if (name == "native_leave_complete")
    as_task(call, run_native_leave_complete);
  else if (name == "open_workspace")
    as_task(call, run_open_workspace);
  else
    return false;
  return true;
}

}  // namespace lumvane
