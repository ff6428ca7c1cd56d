// Time to open a store holding 10,000 pages with its raw key (no key derivation): keying, the key
// check and the whole schema procedure, against a bare keyed open of the same file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "store/dbkey.hpp"
#include "store/schema.hpp"
#include "store/test_support.hpp"

namespace {

using namespace nuvel::store;

constexpr int PAGES = 10000;

struct Fixture {
  std::string path;
  KeyBytes key{};
  Fixture() {
    auto dir = make_test_dir();
    if (!dir) std::abort();
    path = *dir + "/nuvel.db";
    key.fill(7);
    auto db = open_database(path);
    if (!db || !apply_key(*db, key) || !create_schema(*db)) std::abort();
    (void)db->exec("BEGIN");
    auto st = db->prepare(
        "INSERT INTO documents (id, workspace_id, title, created_at, updated_at) VALUES (?1, 'ws', ?2, 1, 1)");
    auto text = db->prepare("UPDATE doc_texts SET body_text = ?2, body_text_v = 1 WHERE doc_id = ?1");
    auto state = db->prepare("INSERT INTO doc_states (doc_id, crdt_state) VALUES (?1, zeroblob(2048))");
    for (int i = 0; i < PAGES; ++i) {
      char id[32];
      std::snprintf(id, sizeof id, "01HPAGE%019d", i);
      st->bind(1, id).bind(2, "Page number " + std::to_string(i));
      text->bind(1, id).bind(2, std::string(400, 'a' + i % 26));
      if (!st->run() || !text->run() || !state->bind(1, id).run()) std::abort();
      st->reset();
      text->reset();
      state->reset();
    }
    if (!db->exec("COMMIT")) std::abort();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_BareKeyedOpen(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto db = open_database(f.path);
    if (!db || !apply_key(*db, f.key)) state.SkipWithError("open failed");
  }
}

void BM_OpenStoreWithSchema(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto db = open_database(f.path);
    if (!db || !apply_key(*db, f.key) || ensure_schema(*db)) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(derive_attach_key(f.key));
  }
}

BENCHMARK(BM_BareKeyedOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenStoreWithSchema)->Unit(benchmark::kMillisecond);

}  // namespace

// Prints the ratio of the full open to the bare one after the table. Goal: a small share of the
// start (within 50 ms), whatever the bare open costs.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  struct Ratio : benchmark::ConsoleReporter {
    double bare = 0, full = 0;
    void ReportRuns(const std::vector<Run>& runs) override {
      ConsoleReporter::ReportRuns(runs);
      for (auto& r : runs) {
        if (r.run_name.function_name == "BM_BareKeyedOpen") bare = r.GetAdjustedRealTime();
        if (r.run_name.function_name == "BM_OpenStoreWithSchema") full = r.GetAdjustedRealTime();
      }
    }
  } reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (reporter.bare > 0) {
    double ratio = reporter.full / reporter.bare;
    std::printf(
        "row: store open with schema, %d pages: figure %.2f ms, anchor %.2f ms (bare keyed open), ratio %.2f;"
        " goal \u2264 50 ms: %s\n",
        PAGES, reporter.full, reporter.bare, ratio, reporter.full <= 50.0 ? "met" : "MISSED");
  }
  benchmark::Shutdown();
  return 0;
}
