// The URL parser benches' inputs, as text: the WPT input/base pairs and the
// typical web addresses of bench/data/typical_urls.txt. Shared by url_bench
// and the side-by-side comparison, so both parse exactly the same bytes.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace bench_inputs {

struct WptPair {
  std::string input;
  std::optional<std::string> base;
};

inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(1);
  }
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Every input/base pair of urltestdata.json, failures included.
inline std::vector<WptPair> wpt_pairs() {
  std::vector<WptPair> out;
  for (const auto& e : nlohmann::json::parse(
           read_file(std::string(LUMVANE_TESTDATA_DIR) + "/wpt/urltestdata.json"))) {
    if (!e.is_object()) continue;
    WptPair p;
    p.input = e["input"].get<std::string>();
    if (e.contains("base") && !e["base"].is_null()) p.base = e["base"].get<std::string>();
    out.push_back(std::move(p));
  }
  return out;
}

// One address per line.
inline std::vector<std::string> typical_addresses() {
  std::vector<std::string> out;
  std::istringstream lines(read_file(std::string(LUMVANE_BENCH_DATA_DIR) + "/typical_urls.txt"));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) out.push_back(std::move(line));
  return out;
}

// Whether the authority, as written, is all ASCII: domains (punycode
// included) and IP addresses, but no internationalised name.
inline bool ascii_host(std::string_view address) {
  const size_t slashes = address.find("//");
  if (slashes == std::string_view::npos) return true;
  const size_t begin = slashes + 2;
  const size_t end = address.find_first_of("/?#", begin);
  for (char c : address.substr(begin, end == std::string_view::npos ? end : end - begin))
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

inline std::vector<std::string> ascii_host_addresses() {
  std::vector<std::string> out;
  for (std::string& a : typical_addresses())
    if (ascii_host(a)) out.push_back(std::move(a));
  return out;
}

}  // namespace bench_inputs
