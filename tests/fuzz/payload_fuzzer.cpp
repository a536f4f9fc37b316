// Call-argument fuzzing: any body must be accepted or refused exactly as the
// JSON reader does, read to the same value once binaries are arrays again,
// and every top-level member the reader sees as a non-empty array of bytes
// must come out as a binary value.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/webview/payload.h"

namespace {

using webview::Json;

// Kinds as well as values: Json's == takes 1 and 1.0 for equal.
bool same(const Json& a, const Json& b) {
  if (a.type() != b.type()) return false;
  if (a.is_array() || a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
      if (a.is_object() && i.key() != j.key()) return false;
      if (!same(*i, *j)) return false;
    }
    return true;
  }
  return a == b;
}

bool plain_bytes(const Json& value) {
  if (!value.is_array() || value.empty()) return false;
  for (const Json& element : value)
    if (!element.is_number_unsigned() || element.get<uint64_t>() > 255) return false;
  return true;
}

[[noreturn]] void fail(const char* what, std::string_view body) {
  std::fprintf(stderr, "%s\n  body: %.*s\n", what, static_cast<int>(body.size()), body.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  Json theirs = Json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  auto ours = webview::parse_call_args(body);
  if (ours.ok() == theirs.is_discarded()) fail("accepted or refused unlike the reader", body);
  if (!ours.ok()) return 0;
  if (!same(webview::binaries_as_arrays(*ours), theirs)) fail("read unlike the reader", body);
  // The reader stops at a NUL byte, whatever follows; such bodies are left to
  // it whole, so they need not have binaries.
  if (theirs.is_object() && !std::memchr(data, 0, size)) {
    for (auto it = theirs.begin(); it != theirs.end(); ++it)
      if (plain_bytes(*it) && !(*ours)[it.key()].is_binary())
        fail("bytes not read as binary", body);
  }
  return 0;
}
