// Serving the launcher page: table lookup, Brotli decoding and the policy
// rewrite, as every load of the main window's first page pays them.
#include <benchmark/benchmark.h>

#include "platform/webview/serve.h"
#include "src/context/context.h"
#include "src/context/embedded.h"

namespace {

void BM_GetIndexHtml(benchmark::State& state) {
  auto assets = lumvane::embedded_assets();
  for (auto _ : state) {
    auto page = assets->get("/index.html");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_GetIndexHtml);

void BM_ServeIndexHtml(benchmark::State& state) {
  auto assets = lumvane::embedded_assets();
  const webview::Config config = lumvane::app_config();
  for (auto _ : state) {
    auto response = webview::serve_asset("lumvane://localhost/index.html", *assets, config,
                                         "lumvane://localhost");
    benchmark::DoNotOptimize(response);
  }
}
BENCHMARK(BM_ServeIndexHtml);

void BM_Lookup(benchmark::State& state) {
  const webview::AssetTable table = embedded::asset_table();
  for (auto _ : state) {
    benchmark::DoNotOptimize(table.assets.find("/mobile-files.js"));
    benchmark::DoNotOptimize(table.assets.find("/Index.html"));
  }
}
BENCHMARK(BM_Lookup);

}  // namespace
