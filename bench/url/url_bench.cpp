// Parse time per URL over the corpus that make_corpus.py writes; run.sh runs it beside the same
// loop in Node.js and prints the ratio.
//
// usage: url_bench CORPUS [benchmark flags]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/base/url.h"

namespace {

struct Entry {
  std::string input;
  std::string base;  // empty: an absolute URL
};

std::vector<Entry>& corpus() {
  static std::vector<Entry> entries;
  return entries;
}

bool loadCorpus(const char* path) {
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) {
      corpus().push_back({line, {}});
    } else {
      corpus().push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
  }
  return !corpus().empty();
}

// The same work as `new URL(input, base)` followed by reading `href`: a relative reference's
// base is parsed from text every time, as the browser API does.
template <bool kReadHref>
void parseCorpus(benchmark::State& state) {
  std::size_t failures = 0;
  std::size_t hrefBytes = 0;
  for (auto _ : state) {
    failures = 0;
    hrefBytes = 0;
    for (const Entry& entry : corpus()) {
      if (entry.base.empty()) {
        const auto url = corvelle::parseUrl(entry.input);
        failures += url.ok() ? 0 : 1;
        if (kReadHref && url.ok()) {
          hrefBytes += url->href().size();
        }
        benchmark::DoNotOptimize(url);
        continue;
      }
      const auto base = corvelle::parseUrl(entry.base);
      if (!base.ok()) {
        ++failures;
        continue;
      }
      const auto url = corvelle::parseUrl(entry.input, &base.value());
      failures += url.ok() ? 0 : 1;
      if (kReadHref && url.ok()) {
        hrefBytes += url->href().size();
      }
      benchmark::DoNotOptimize(url);
    }
  }
  const auto urls = static_cast<double>(corpus().size());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * corpus().size()));
  state.counters["urls"] = urls;
  state.counters["failures"] = static_cast<double>(failures);
  state.counters["href_bytes"] = static_cast<double>(hrefBytes);
  state.counters["ns_per_url"] = benchmark::Counter(
      urls * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK_TEMPLATE(parseCorpus, true)->Name("UrlParseAndHref")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(parseCorpus, false)->Name("UrlParseOnly")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc != 2 || !loadCorpus(argv[1])) {
    std::cerr << "usage: url_bench CORPUS [benchmark flags]\n";
    return 2;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
