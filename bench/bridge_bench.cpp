// The command bridge's own share of a page call: the check, the hand-over and
// the answer, without the engine. The round trip through a real web view is
// measured by `engine_host bench` (tests/engine).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/webview/bridge.h"

namespace {

using webview::Json;
using namespace webview::bridge;

constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";

std::shared_ptr<webview::acl::Authority> authority() {
  webview::acl::ResolvedTable table;
  table.app_acl = true;
  webview::acl::ResolvedEntry local;
  local.windows.push_back(*webview::Glob::compile("main"));
  table.allowed_commands["echo"].push_back(std::move(local));
  webview::acl::ResolvedEntry remote;
  remote.windows.push_back(*webview::Glob::compile("main"));
  auto context = webview::acl::ExecutionContext::remote_pattern("https://app.example/*");
  remote.context = std::move(*context);
  table.allowed_commands["leave"].push_back(std::move(remote));
  return std::make_shared<webview::acl::Authority>(webview::acl::Registry{}, std::move(table));
}

bool echo(webview::Invoke& invoke) {
  invoke.responder.resolve(invoke.payload.json);
  return true;
}

// A trivial call from the local page: check, hand-over, answer encoded.
void BM_TrivialCallLocal(benchmark::State& state) {
  Bridge bridge({authority(), "lumvane", {"lumvane"}, std::string(kKey)});
  Caller caller{"lumvane://localhost", "main", "main"};
  for (auto _ : state) {
    Decision decision = bridge.check("echo", kKey, caller);
    auto payload = payload_from_body(kJsonContentType, {'{', '}'});
    EncodedAnswer answer;
    webview::Invoke invoke{
        "", std::move(*payload), nullptr,
        webview::Responder([&](bool ok, Json value) { answer = encode_answer(ok, value); })};
    bridge.dispatch(decision, std::move(invoke), {}, echo);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_TrivialCallLocal);

// The same from a remote page: the URL Pattern test runs on every call.
void BM_TrivialCallRemote(benchmark::State& state) {
  Bridge bridge({authority(), "lumvane", {"lumvane"}, std::string(kKey)});
  Caller caller{"https://app.example", "main", "main"};
  for (auto _ : state) {
    Decision decision = bridge.check("leave", kKey, caller);
    benchmark::DoNotOptimize(decision);
  }
}
BENCHMARK(BM_TrivialCallRemote);

// An export chunk as the page sends it: 64 KiB as a JSON array of numbers.
void BM_ChunkPayload(benchmark::State& state) {
  std::string body = "{\"id\":\"x\",\"offset\":0,\"bytes\":[";
  for (int i = 0; i < 65536; ++i) {
    if (i) body += ',';
    body += std::to_string(i & 255);
  }
  body += "]}";
  std::vector<uint8_t> bytes(body.begin(), body.end());
  for (auto _ : state) {
    auto payload = payload_from_body(kJsonContentType, bytes);
    benchmark::DoNotOptimize(payload);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_ChunkPayload);

}  // namespace
