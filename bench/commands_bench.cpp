// The export chunk path: 64 KiB arrive as a JSON array of 65,536 integers.
// Bytes processed are the chunk's bytes, not the JSON text's.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/webview/payload.h"
#include "src/shell/commands.h"

namespace {

constexpr size_t kChunk = 65536;

std::string chunk_json() {
  std::string text = R"({"id":"1700000000-0","offset":0,"bytes":[)";
  for (size_t i = 0; i < kChunk; ++i) {
    if (i) text += ',';
    text += std::to_string((i * 131 + 7) % 256);
  }
  text += "]}";
  return text;
}

// Extraction alone, from the parsed arguments.
void BM_ExtractBytes(benchmark::State& state) {
  webview::Payload payload{false, webview::Json::parse(chunk_json()), {}};
  for (auto _ : state) {
    auto bytes = lumvane::args::bytes_arg(payload, "export_chunk", "bytes");
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_ExtractBytes);

// Extraction when the bridge has read the array as bytes, as it does now.
void BM_ExtractBytesFromBinary(benchmark::State& state) {
  webview::Payload payload{false, *webview::parse_call_args(chunk_json()), {}};
  for (auto _ : state) {
    auto bytes = lumvane::args::bytes_arg(payload, "export_chunk", "bytes");
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_ExtractBytesFromBinary);

// For scale: the call's whole JSON text through the JSON reader, as the
// bridge read it before it read byte arrays itself (payload_bench).
void BM_ParseAndExtract(benchmark::State& state) {
  const std::string text = chunk_json();
  for (auto _ : state) {
    webview::Payload payload{false, webview::Json::parse(text), {}};
    auto bytes = lumvane::args::bytes_arg(payload, "export_chunk", "bytes");
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
  state.counters["json_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ParseAndExtract);

}  // namespace
