// Parser speed over the Web Platform Tests' URL data (every input/base pair
// of urltestdata.json, failures included) and over 10,000 typical web
// addresses (bench/data/typical_urls.txt). items_per_second is URLs per
// second; its inverse is the time per URL. peers/url_vs_ada.cpp sets the
// same inputs side by side with another parser.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "bench/url_inputs.h"
#include "platform/url/pattern.h"
#include "platform/url/url.h"
#include "src/app_url/url_tests.h"

namespace {

struct Pair {
  std::string input;
  std::optional<std::string> base_text;
  std::optional<url::Url> base;
};

const std::vector<Pair>& pairs() {
  static const std::vector<Pair> all = [] {
    std::vector<Pair> out;
    for (auto& text : bench_inputs::wpt_pairs()) {
      Pair p;
      p.input = std::move(text.input);
      p.base_text = std::move(text.base);
      if (p.base_text) {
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

void parse_all(benchmark::State& state, const std::vector<std::string>& addresses) {
  for (auto _ : state) {
    for (const std::string& a : addresses) {
      auto r = url::Url::parse(a);
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(addresses.size()));
}

// Addresses as pages and links carry them: mostly ASCII hosts, some
// internationalised names and IP addresses, paths, queries, fragments.
void BM_ParseTypicalAddresses(benchmark::State& state) {
  static const auto all = bench_inputs::typical_addresses();
  parse_all(state, all);
}
BENCHMARK(BM_ParseTypicalAddresses);

// The same without the internationalised hosts.
void BM_ParseAsciiHostAddresses(benchmark::State& state) {
  static const auto ascii = bench_inputs::ascii_host_addresses();
  parse_all(state, ascii);
}
BENCHMARK(BM_ParseAsciiHostAddresses);

// A typical address of the workspace.
void BM_ParseAppAddress(benchmark::State& state) {
  for (auto _ : state) {
    auto r = url::Url::parse("https://app.lumvane.example/app/projects/42?tab=files#top");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseAppAddress);

// The navigation policy's test of an address already parsed.
void BM_SameAppOrigin(benchmark::State& state) {
  const auto inside = url::Url::parse(lumvane::app_url_text() + "/projects/42?tab=files#top");
  const auto outside = url::Url::parse("https://www.example.com/docs/page.html");
  for (auto _ : state) {
    benchmark::DoNotOptimize(lumvane::same_app_origin(*inside));
    benchmark::DoNotOptimize(lumvane::same_app_origin(*outside));
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_SameAppOrigin);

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
