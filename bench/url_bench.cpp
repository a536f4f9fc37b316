// Parser speed over the Web Platform Tests' URL data: every input/base pair of
// urltestdata.json, failures included. items_per_second is URLs per second;
// its inverse is the time per URL.
#include <benchmark/benchmark.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/url/pattern.h"
#include "platform/url/url.h"

namespace {

struct Pair {
  std::string input;
  std::optional<std::string> base_text;
  std::optional<url::Url> base;
};

const std::vector<Pair>& pairs() {
  static const std::vector<Pair> all = [] {
    std::ifstream f(std::string(LUMVANE_TESTDATA_DIR) + "/wpt/urltestdata.json");
    std::stringstream ss;
    ss << f.rdbuf();
    std::vector<Pair> out;
    for (const auto& e : nlohmann::json::parse(ss.str())) {
      if (!e.is_object()) continue;
      Pair p;
      p.input = e["input"].get<std::string>();
      if (e.contains("base") && !e["base"].is_null()) {
        p.base_text = e["base"].get<std::string>();
        auto b = url::Url::parse(*p.base_text);
        if (b) p.base = std::move(*b);
      }
      out.push_back(std::move(p));
    }
    return out;
  }();
  return all;
}

// The input against its already parsed base, as a navigation is resolved
// against the page it starts from.
void BM_ParseWptPairs(benchmark::State& state) {
  const auto& all = pairs();
  for (auto _ : state) {
    for (const Pair& p : all) {
      auto r = url::Url::parse(p.input, p.base ? &*p.base : nullptr);
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(all.size()));
}
BENCHMARK(BM_ParseWptPairs);

// Both texts parsed each time.
void BM_ParseWptPairsWithBaseText(benchmark::State& state) {
  const auto& all = pairs();
  for (auto _ : state) {
    for (const Pair& p : all) {
      if (p.base_text) {
        auto r = url::Url::parse(p.input, *p.base_text);
        benchmark::DoNotOptimize(r);
      } else {
        auto r = url::Url::parse(p.input);
        benchmark::DoNotOptimize(r);
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(all.size()));
}
BENCHMARK(BM_ParseWptPairsWithBaseText);

// A typical address of the workspace, parsed and compared by origin.
void BM_ParseAppAddress(benchmark::State& state) {
  for (auto _ : state) {
    auto r = url::Url::parse("https://app.lumvane.example/app/projects/42?tab=files#top");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseAppAddress);

// The permission check's test of a page address against the remote pattern.
void BM_PatternTest(benchmark::State& state) {
  auto pattern = url::Pattern::compile("https://app.lumvane.example/*");
  if (!pattern) {
    state.SkipWithError("pattern did not compile");
    return;
  }
  auto page = url::Url::parse("https://app.lumvane.example/app/projects/42?tab=files#top");
  for (auto _ : state) benchmark::DoNotOptimize(pattern->test(*page));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PatternTest);

}  // namespace
