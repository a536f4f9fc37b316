// The native cost of one 64 KiB export chunk as the bridge receives it: the
// body's JSON text read into arguments, the bytes taken out, all of it freed.
// Bytes processed are the chunk's bytes, not the JSON text's.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "platform/webview/payload.h"
#include "src/shell/commands.h"

namespace {

constexpr size_t kChunk = 65536;

// Bytes as a compressed file has them: no pattern in how many digits each
// takes, which a regular sequence would give the branch predictor.
std::string chunk_body() {
  std::mt19937 random(1700000000);
  std::string text = R"({"id":"1700000000-0","offset":0,"bytes":[)";
  for (size_t i = 0; i < kChunk; ++i) {
    if (i) text += ',';
    text += std::to_string(random() % 256);
  }
  text += "]}";
  return text;
}

template <class Read>
void chunk_from_body(benchmark::State& state, Read read) {
  const std::string body = chunk_body();
  for (auto _ : state) {
    webview::Payload payload{false, read(body), {}};
    auto bytes = lumvane::args::bytes_arg(payload, "export_chunk", "bytes");
    if (!bytes.ok()) {
      state.SkipWithError("the chunk was refused");
      break;
    }
    benchmark::DoNotOptimize(bytes->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
  state.counters["json_bytes"] = static_cast<double>(body.size());
}

// As the bridge reads bodies now.
void BM_ChunkFromBody(benchmark::State& state) {
  chunk_from_body(state, [](const std::string& body) {
    auto args = webview::parse_call_args(body);
    return args.ok() ? std::move(*args) : webview::Json();
  });
}
BENCHMARK(BM_ChunkFromBody);

// For comparison: the whole body through the JSON reader, a node per byte.
void BM_ChunkFromBodyJsonReader(benchmark::State& state) {
  chunk_from_body(state, [](const std::string& body) {
    return webview::Json::parse(body, nullptr, /*allow_exceptions=*/false);
  });
}
BENCHMARK(BM_ChunkFromBodyJsonReader);

// The same chunk with a space after every comma, as a hand-written caller
// might send it: still the one-pass path.
void BM_ChunkFromSpacedBody(benchmark::State& state) {
  std::string spaced;
  for (char c : chunk_body()) {
    spaced += c;
    if (c == ',') spaced += ' ';
  }
  for (auto _ : state) {
    auto args = webview::parse_call_args(spaced);
    webview::Payload payload{false, args.ok() ? std::move(*args) : webview::Json(), {}};
    auto bytes = lumvane::args::bytes_arg(payload, "export_chunk", "bytes");
    if (!bytes.ok()) {
      state.SkipWithError("the chunk was refused");
      break;
    }
    benchmark::DoNotOptimize(bytes->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_ChunkFromSpacedBody);

}  // namespace
