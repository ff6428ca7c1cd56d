// Asset table: lookup plus decompression of an entry, against a plain std::unordered_map holding the
// same files already decompressed (lookup plus copy of the bytes), measured in the same run. Uses the
// program's own table, built from the web UI's distribution folder.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "assets/asset_table.hpp"

namespace {

using nuvel::assets::AssetEntry;

struct Recorder : benchmark::ConsoleReporter {
  std::map<std::string, double> ns;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) ns[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const nuvel::assets::AssetTable& table = nuvel::assets::embedded();
  std::unordered_map<std::string, std::vector<std::uint8_t>> plain;
  std::vector<const AssetEntry*> by_size;
  for (const AssetEntry& entry : table.iter()) {
    plain.emplace(std::string(entry.key), nuvel::assets::decompress(entry));
    by_size.push_back(&entry);
  }
  std::sort(by_size.begin(), by_size.end(), [](auto* a, auto* b) { return a->size < b->size; });
  // The page, and an entry of median size (an emoji picture in the real table).
  const std::vector<std::pair<std::string, std::string>> subjects = {
      {"page", "/index.html"},
      {"median", std::string(by_size[by_size.size() / 2]->key)},
  };

  for (const auto& [label, key] : subjects) {
    benchmark::RegisterBenchmark(("table_get/" + label).c_str(), [&table, key = key](benchmark::State& state) {
      for (auto _ : state) benchmark::DoNotOptimize(table.get(key));
    });
    benchmark::RegisterBenchmark(("map_get/" + label).c_str(), [&plain, key = key](benchmark::State& state) {
      for (auto _ : state) benchmark::DoNotOptimize(std::vector<std::uint8_t>(plain.find(key)->second));
    });
  }
  const std::string hit = subjects[1].second;
  benchmark::RegisterBenchmark("table_find/hit", [&table, hit](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(table.find(hit));
  });
  benchmark::RegisterBenchmark("map_find/hit", [&plain, hit](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(plain.find(hit));
  });
  benchmark::RegisterBenchmark("table_find/miss", [&table](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(table.find("/emoji/0000-not-there.svg"));
  });
  benchmark::RegisterBenchmark("map_find/miss", [&plain](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(plain.find("/emoji/0000-not-there.svg"));
  });

  benchmark::Initialize(&argc, argv);
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  std::printf("\n%zu entries; ratio against the plain map (lower is better):\n", plain.size());
  for (const std::string what : {"get/page", "get/median", "find/hit", "find/miss"}) {
    const auto table_ns = recorder.ns.find("table_" + what), map_ns = recorder.ns.find("map_" + what);
    if (table_ns == recorder.ns.end() || map_ns == recorder.ns.end() || map_ns->second <= 0) continue;
    std::printf("  %-12s table %10.1f ns   map %10.1f ns   ratio %.1fx\n", what.c_str(), table_ns->second,
                map_ns->second, table_ns->second / map_ns->second);
    // A value is decompressed when asked for, within a frame's budget at most (1 ms), whatever its
    // size; a lookup alone never shows beside serving (1 us).
    bool get = what.rfind("get/", 0) == 0;
    bool met = table_ns->second <= (get ? 1e6 : 1e3);
    std::printf("row: asset table %s: figure %.1f ns, anchor %.1f ns (a plain map%s), ratio %.2f; goal %s: %s\n",
                what.c_str(), table_ns->second, map_ns->second, get ? " holding it decompressed, copied" : "",
                table_ns->second / map_ns->second, get ? "\u2264 1 ms" : "\u2264 1 \u00B5s", met ? "met" : "MISSED");
  }
  for (const auto& [label, key] : subjects) std::printf("  %s = %s\n", label.c_str(), key.c_str());
  benchmark::Shutdown();
}
