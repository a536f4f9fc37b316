// The command bridge's own share of a page call: the request as the engine
// hands it over, the checks, the hand-over and the encoded answer, without
// the engine. The round trip through a real web view is measured by
// `engine_host bench` (tests/engine).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/webview/bridge.h"
#include "platform/webview/bridge_calls.h"
#include "platform/webview/fake/fake.h"

namespace {

using webview::Json;
using namespace webview::bridge;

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

class Kept final : public Exchange {
 public:
  explicit Kept(Response* out) : out_(out) {}
  void respond(Response response) override { *out_ = std::move(response); }
  void fail() override {}

 private:
  Response* out_;
};

// A trivial call, `command` from a page of `origin` in window "main", from
// the request to the answer's bytes.
void trivial_call(benchmark::State& state, const char* command, const char* origin,
                  const char* page) {
  webview::Context context;
  context.config.local_scheme = "lumvane";
  context.authority = authority();
  webview::Builder builder;
  builder.invoke_handler(echo);
  webview::fake::FakeApp app(std::move(builder), std::move(context));
  auto main = app.add_window("main", page);
  const std::string key = app.bridge().invoke_key();
  const std::string url = std::string(kIpcBase) + command;
  const uint8_t body[] = {'{', '}'};
  Request request{"POST", origin, key, kJsonContentType, url, main->webview()};
  for (auto _ : state) {
    Response answer;
    auto id = app.calls().open(request, std::make_unique<Kept>(&answer));
    app.calls().body(*id, body);
    app.calls().body_end(*id);
    benchmark::DoNotOptimize(answer);
  }
}

void BM_TrivialCallLocal(benchmark::State& state) {
  trivial_call(state, "echo", "lumvane://localhost", "lumvane://localhost/index.html");
}
BENCHMARK(BM_TrivialCallLocal);

// The same from a remote page: the URL Pattern test runs on every call.
void BM_TrivialCallRemote(benchmark::State& state) {
  trivial_call(state, "leave", "https://app.example", "https://app.example/app");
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
