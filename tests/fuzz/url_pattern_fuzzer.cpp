// URL Pattern fuzzing: any constructor string must compile or fail cleanly,
// and a compiled pattern must answer test() for a few fixed addresses and
// for itself read as an address.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/url/pattern.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto p = url::Pattern::compile(text, std::string_view("https://base.example/dir/"));
  if (!p) return 0;
  for (const char* address : {"https://base.example/dir/page?q=1#f",
                              "http://user:pw@[::1]:8080/a/b", "sc:opaque path", "file:///C:/x"})
    (void)p->test(address);
  (void)p->test(text, std::string_view("https://base.example/"));
  url::PatternInit init;
  init.pathname = std::string(text);
  init.hostname = std::string(text);
  (void)p->test(init);
  auto parsed = url::Pattern::parse_constructor_string(text);
  (void)parsed;
  return 0;
}
