// Throughput of the export chunk path: 64 KiB chunks as the page sends them
// (JSON arrays of numbers) through the command table into the temporary
// file, beside plain write(2) of the same bytes to a file on the same disk.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "build_config.h"
#include "platform/webview/fake/fake.h"
#include "platform/webview/payload.h"
#include "src/exports/exports.h"
#include "src/shell/shell.h"

namespace {

namespace fs = std::filesystem;
using webview::Json;

constexpr size_t kChunk = 64 * 1024;
// Start a new transfer now and then so the disk does not fill up.
constexpr uint64_t kTransferLimit = uint64_t{256} << 20;

fs::path bench_dir() {
  const char* where = std::getenv("LUMVANE_BENCH_DIR");
  std::string pattern =
      ((where ? fs::path(where) : fs::temp_directory_path()) / "lumvane-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) std::abort();
  return pattern;
}

std::vector<uint8_t> chunk_bytes() {
  std::vector<uint8_t> bytes(kChunk);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return bytes;
}

// A shell with the export state and the main window on the workspace.
struct Shell {
  Shell() {
    webview::Builder builder;
    builder.manage(std::make_shared<lumvane::Exports>());
    builder.invoke_handler(&lumvane::dispatch_command);
    app = std::make_unique<webview::fake::FakeApp>(std::move(builder), webview::Context{});
    app->cache_dir = dir;
    view = app->add_window("main", "https://" + std::string(build_config::kAppHost) + "/app")
               ->webview_;
  }
  ~Shell() {
    app.reset();
    fs::remove_all(dir);
  }
  lumvane::Exports& exports() { return app->state<lumvane::Exports>(); }
  std::string begin() {
    auto id = lumvane::export_begin(*view, exports(), "bench.bin");
    if (!id.ok()) std::abort();
    return *id;
  }

  fs::path dir = bench_dir();
  std::unique_ptr<webview::fake::FakeApp> app;
  std::shared_ptr<webview::fake::FakeWebView> view;
};

std::string chunk_body(const std::string& id, uint64_t offset, const std::vector<uint8_t>& bytes) {
  return Json{{"id", id}, {"offset", offset}, {"bytes", bytes}}.dump();
}

// The arguments as the bridge hands them over: read by its argument reader.
Json read_args(const std::string& body) {
  auto args = webview::parse_call_args(body);
  if (!args.ok()) std::abort();
  return std::move(*args);
}

// Argument extraction from the arguments the bridge delivers, the chunk
// checks and the write; with `free_args_untimed` the arguments are freed
// outside the clock.
void chunk_through_command_table(benchmark::State& state, bool free_args_untimed) {
  Shell shell;
  const auto bytes = chunk_bytes();
  std::string id = shell.begin();
  uint64_t offset = 0;
  bool ok = true;
  for (auto _ : state) {
    state.PauseTiming();
    if (offset >= kTransferLimit) {
      shell.exports().reset();
      id = shell.begin();
      offset = 0;
    }
    auto call = std::make_unique<webview::Invoke>(
        webview::Invoke{"export_chunk",
                        {false, read_args(chunk_body(id, offset, bytes)), {}},
                        shell.view,
                        webview::Responder([&ok](bool answer_ok, Json) { ok = ok && answer_ok; })});
    state.ResumeTiming();
    lumvane::dispatch_command(*call);
    offset += kChunk;
    if (free_args_untimed) state.PauseTiming();
    call.reset();
    if (free_args_untimed) state.ResumeTiming();
  }
  if (!ok) state.SkipWithError("a chunk was refused");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}
void BM_ChunkThroughCommandTable(benchmark::State& state) {
  chunk_through_command_table(state, false);
}
BENCHMARK(BM_ChunkThroughCommandTable)->UseRealTime();
void BM_ChunkThroughCommandTableArgsFreedUntimed(benchmark::State& state) {
  chunk_through_command_table(state, true);
}
BENCHMARK(BM_ChunkThroughCommandTableArgsFreedUntimed)->UseRealTime();

// The same, with the bridge's reading of the request body's text in front.
void BM_ChunkFromRequestText(benchmark::State& state) {
  Shell shell;
  const auto bytes = chunk_bytes();
  std::string id = shell.begin();
  uint64_t offset = 0;
  bool ok = true;
  for (auto _ : state) {
    state.PauseTiming();
    if (offset >= kTransferLimit) {
      shell.exports().reset();
      id = shell.begin();
      offset = 0;
    }
    std::string body = chunk_body(id, offset, bytes);
    state.ResumeTiming();
    webview::Invoke call{"export_chunk",
                         {false, read_args(body), {}},
                         shell.view,
                         webview::Responder([&ok](bool answer_ok, Json) { ok = ok && answer_ok; })};
    lumvane::dispatch_command(call);
    offset += kChunk;
  }
  if (!ok) state.SkipWithError("a chunk was refused");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_ChunkFromRequestText)->UseRealTime();

// export_chunk itself, bytes already extracted.
void BM_ChunkDirect(benchmark::State& state) {
  Shell shell;
  const auto bytes = chunk_bytes();
  std::string id = shell.begin();
  uint64_t offset = 0;
  for (auto _ : state) {
    if (offset >= kTransferLimit) {
      state.PauseTiming();
      shell.exports().reset();
      id = shell.begin();
      offset = 0;
      state.ResumeTiming();
    }
    if (!lumvane::export_chunk(*shell.view, shell.exports(), id, offset, bytes).ok()) {
      state.SkipWithError("a chunk was refused");
      break;
    }
    offset += kChunk;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_ChunkDirect)->UseRealTime();

// The floor: write(2) of the same bytes to a file in the same folder.
void BM_PlainWrite(benchmark::State& state) {
  fs::path dir = bench_dir();
  fs::path file = dir / "plain.bin";
  const auto bytes = chunk_bytes();
  int fd = -1;
  uint64_t written = kTransferLimit;
  for (auto _ : state) {
    if (written >= kTransferLimit) {
      state.PauseTiming();
      if (fd >= 0) ::close(fd);
      ::unlink(file.c_str());
      fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      written = 0;
      state.ResumeTiming();
    }
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      state.SkipWithError("write failed");
      break;
    }
    written += kChunk;
  }
  if (fd >= 0) ::close(fd);
  fs::remove_all(dir);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_PlainWrite)->UseRealTime();

}  // namespace
