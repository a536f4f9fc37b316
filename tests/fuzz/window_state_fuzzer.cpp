// Window-state file fuzzing: any content must be read or refused cleanly, and
// whatever is read must be written and read back to the same records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/webview/window_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto records = webview::parse_window_state(text);
  if (!records) return 0;
  auto again = webview::parse_window_state(webview::format_window_state(*records));
  if (!again || *again != *records) std::abort();
  return 0;
}
