// This project's URL parser beside ada 3.4.4, in one process, on the same
// inputs: the WPT input/base pairs (bases parsed beforehand, each parser
// with its own), the typical web addresses, and those of them whose host is
// written in ASCII. Built only when CMake is given LUMVANE_ADA_DIR; ada is
// a yardstick here, never a dependency of the product.
//
//   url_vs_ada [rounds]
//     Paired rounds: in each, every input set is timed with both parsers,
//     the order swapped from round to round; prints the median time per URL
//     and the median of the per-round ratios (ours / ada, below 1 is faster).
//   url_vs_ada --once lumvane|ada wpt|typical|ascii
//     One warm-up pass, then one pass inside measured_pass(), for a count of
//     instructions independent of the machine's load:
//       valgrind --tool=callgrind --toggle-collect='*measured_pass*'
//         url_vs_ada --once lumvane typical   (one command line)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ada.h"
#include "bench/url_inputs.h"
#include "platform/url/url.h"

namespace {

struct Inputs {
  const char* name;
  std::vector<std::string> inputs;
  std::vector<std::optional<url::Url>> our_bases;  // empty: no bases
  std::vector<std::optional<ada::url_aggregator>> ada_bases;
};

Inputs wpt_inputs() {
  Inputs in{"WPT pairs", {}, {}, {}};
  for (auto& p : bench_inputs::wpt_pairs()) {
    std::optional<url::Url> ours;
    std::optional<ada::url_aggregator> theirs;
    if (p.base) {
      if (auto b = url::Url::parse(*p.base)) ours = std::move(*b);
      if (auto b = ada::parse<ada::url_aggregator>(*p.base)) theirs = std::move(*b);
    }
    in.inputs.push_back(std::move(p.input));
    in.our_bases.push_back(std::move(ours));
    in.ada_bases.push_back(std::move(theirs));
  }
  return in;
}

struct Lumvane {
  static void parse(const Inputs& in, size_t i) {
    const url::Url* base = in.our_bases.empty() || !in.our_bases[i] ? nullptr : &*in.our_bases[i];
    auto r = url::Url::parse(in.inputs[i], base);
    benchmark::DoNotOptimize(r);
  }
};

struct Ada {
  static void parse(const Inputs& in, size_t i) {
    const ada::url_aggregator* base =
        in.ada_bases.empty() || !in.ada_bases[i] ? nullptr : &*in.ada_bases[i];
    auto r = ada::parse<ada::url_aggregator>(in.inputs[i], base);
    benchmark::DoNotOptimize(r);
  }
};

template <class Parser>
[[gnu::noinline]] void measured_pass(const Inputs& in) {
  for (size_t i = 0; i < in.inputs.size(); ++i) Parser::parse(in, i);
}

template <class Parser>
double ns_per_url(const Inputs& in, int passes) {
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < passes; ++k)
    for (size_t i = 0; i < in.inputs.size(); ++i) Parser::parse(in, i);
  const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
  return took.count() / (static_cast<double>(passes) * static_cast<double>(in.inputs.size()));
}

// Where the two disagree, the comparison is not quite like for like: say
// so. (ada 3.4.4 predates a few of the current WPT cases.)
void report_differences(const Inputs& in) {
  int differ = 0;
  for (size_t i = 0; i < in.inputs.size(); ++i) {
    const bool based = !in.our_bases.empty();
    auto ours =
        url::Url::parse(in.inputs[i], based && in.our_bases[i] ? &*in.our_bases[i] : nullptr);
    auto theirs = ada::parse<ada::url_aggregator>(
        in.inputs[i], based && in.ada_bases[i] ? &*in.ada_bases[i] : nullptr);
    const bool same =
        ours.ok() == theirs.has_value() && (!ours.ok() || ours->href() == theirs->get_href());
    if (same) continue;
    if (++differ <= 5)
      std::printf("  differs: %s\n    lumvane %s\n    ada     %s\n", in.inputs[i].c_str(),
                  ours.ok() ? ours->href().c_str() : "(failure)",
                  theirs ? std::string(theirs->get_href()).c_str() : "(failure)");
  }
  std::printf("%s: %zu inputs, %d parsed differently\n", in.name, in.inputs.size(), differ);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int compare(int rounds, std::vector<Inputs>& sets) {
  for (const Inputs& in : sets) report_differences(in);
  std::printf("\n%-14s %12s %12s %10s %16s\n", "inputs", "lumvane ns", "ada ns", "ratio",
              "ratio min..max");
  for (const Inputs& in : sets) {
    // Passes enough for ~20 ms a sample.
    const double guess = ns_per_url<Lumvane>(in, 1);
    const int passes =
        std::max(1, static_cast<int>(20e6 / (guess * static_cast<double>(in.inputs.size()))));
    std::vector<double> ours, theirs, ratios;
    for (int r = 0; r < rounds; ++r) {
      double a, b;
      if (r % 2) {
        b = ns_per_url<Ada>(in, passes);
        a = ns_per_url<Lumvane>(in, passes);
      } else {
        a = ns_per_url<Lumvane>(in, passes);
        b = ns_per_url<Ada>(in, passes);
      }
      ours.push_back(a);
      theirs.push_back(b);
      ratios.push_back(a / b);
    }
    const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("%-14s %12.1f %12.1f %9.3fx %7.3f..%.3f\n", in.name, median(ours), median(theirs),
                median(ratios), *lo, *hi);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Inputs> sets;
  sets.push_back(wpt_inputs());
  sets.push_back({"typical", bench_inputs::typical_addresses(), {}, {}});
  sets.push_back({"ASCII hosts", bench_inputs::ascii_host_addresses(), {}, {}});

  if (argc == 4 && std::strcmp(argv[1], "--once") == 0) {
    const std::string_view which = argv[3];
    const Inputs& in = which == "wpt" ? sets[0] : which == "typical" ? sets[1] : sets[2];
    if (std::strcmp(argv[2], "ada") == 0) {
      for (size_t i = 0; i < in.inputs.size(); ++i) Ada::parse(in, i);
      measured_pass<Ada>(in);
    } else {
      for (size_t i = 0; i < in.inputs.size(); ++i) Lumvane::parse(in, i);
      measured_pass<Lumvane>(in);
    }
    std::printf("%zu inputs\n", in.inputs.size());
    return 0;
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  return compare(rounds, sets);
}
