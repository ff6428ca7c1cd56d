// Page rows at the scale of a large workspace (10,000 pages): docs_list and docs_create through the
// command dispatcher on a keyed store, against bare SQLCipher statements over the same rows measured
// in the same run (a SELECT of the same columns; a plain INSERT of a row). Each row prints its
// figure, anchor, ratio and goal.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "commands/test_host.hpp"
#include "store/states.hpp"
#include "store/test_support.hpp"

namespace {

using nuvel::commands::Json;

constexpr int PAGES = 10000;
// A listed row's text in the answer costs about what reading the row does.
constexpr double LIST_GOAL = 2.0;
// A new page is its two rows and one commit, as the bare insert's are; the search text's row adds little.
constexpr double CREATE_GOAL = 1.5;

std::string pid(long n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "01HBBBBBBBBBBBBBBBBB%06ld", n);
  return buf;
}

struct Recorder : benchmark::ConsoleReporter {
  std::map<std::string, double> ns;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) ns[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

struct Fixture {
  std::string dir;
  std::shared_ptr<nuvel::store::YDocDb> ydoc = std::make_shared<nuvel::store::YDocDb>();
  nuvel::commands::TestApp app;
  long next_id = PAGES;

  bool open() {
    auto db = nuvel::store::open_test_store(&dir);
    if (!db) {
      std::fprintf(stderr, "store: %s\n", db.error_text().c_str());
      return false;
    }
    auto lock = ydoc->db.lock();
    **lock = std::move(db).value();
    auto& d = **lock;
    (void)d.exec("BEGIN");
    auto st = d.prepare(
        "INSERT INTO documents (id, workspace_id, parent_id, title, doc_order, created_at, "
        "updated_at) VALUES (?1, 'ws-big', ?2, 'A page title of ordinary length', ?3, 1, 1)");
    auto state = d.prepare("INSERT INTO doc_states (doc_id, crdt_state) VALUES (?1, zeroblob(2000))");
    for (long i = 0; i < PAGES; ++i) {
      st->reset();
      st->bind(1, pid(i)).bind(3, double(i));
      if (i % 10) st->bind(2, pid(i - i % 10));
      else st->bind_null(2);
      (void)st->run();
      state->reset();
      (void)state->bind(1, pid(i)).run();
    }
    (void)d.exec("COMMIT");
    app.states().manage(ydoc);
    return true;
  }
  ~Fixture() {
    app.states().unmanage<nuvel::store::YDocDb>();
    ydoc.reset();
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

}  // namespace

int main(int argc, char** argv) {
  Fixture f;
  if (!f.open()) return 1;

  benchmark::RegisterBenchmark("docs_list/10000", [&f](benchmark::State& state) {
    for (auto _ : state) {
      auto r = nuvel::commands::call(f.app, "docs_list", Json{{"workspaceId", "ws-big"}});
      if (r.answer.is_error()) state.SkipWithError(r.answer.text.c_str());
      benchmark::DoNotOptimize(r.answer.text.data());
    }
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("docs_list_columns/10000", [&f](benchmark::State& state) {
    for (auto _ : state) {
      auto r = nuvel::commands::call(f.app, "docs_list", Json{{"workspaceId", "ws-big"}, {"columns", true}});
      if (r.answer.is_error()) state.SkipWithError(r.answer.text.c_str());
      benchmark::DoNotOptimize(r.answer.text.data());
    }
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("bare_select/10000", [&f](benchmark::State& state) {
    auto lock = f.ydoc->db.lock();
    for (auto _ : state) {
      auto st = (*lock)->prepare(
          "SELECT id, parent_id, title, icon, doc_order, id NOT IN (SELECT doc_id FROM doc_states), offline_available, "
          "icon_symbol FROM documents WHERE workspace_id = 'ws-big' AND deleted_at IS NULL");
      std::size_t n = 0;
      while (*st->step()) n += st->text(0).size() + st->text(2).size();
      benchmark::DoNotOptimize(n);
    }
  })->Unit(benchmark::kMillisecond);

  const std::string state_b64 = std::string(2000 / 3 * 4, 'A');  // about 2 kB of content
  benchmark::RegisterBenchmark("docs_create/10000", [&f, state_b64](benchmark::State& state) {
    for (auto _ : state) {
      auto r = nuvel::commands::call(f.app, "docs_create",
                                     Json{{"id", pid(f.next_id++)}, {"workspaceId", "ws-big"}, {"title", "New page"},
                                          {"order", 1.0}, {"crdtStateB64", state_b64}});
      if (r.answer.is_error()) state.SkipWithError(r.answer.text.c_str());
    }
  })->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("bare_insert/10000", [&f](benchmark::State& state) {
    auto lock = f.ydoc->db.lock();
    for (auto _ : state) {
      // The page's row and its state, as the store keeps them, in one transaction.
      auto st = (*lock)->prepare(
          "INSERT INTO documents (id, workspace_id, title, doc_order, created_at, "
          "updated_at) VALUES (?1, 'ws-big', 'New page', 1.0, 1, 1)");
      auto state = (*lock)->prepare("INSERT INTO doc_states (doc_id, crdt_state) VALUES (?1, zeroblob(2000))");
      st->bind(1, pid(f.next_id));
      state->bind(1, pid(f.next_id++));
      // One commit, as the command makes.
      (void)(*lock)->exec("BEGIN");
      (void)st->run();
      (void)state->run();
      (void)(*lock)->exec("COMMIT");
    }
  })->Unit(benchmark::kMicrosecond);

  benchmark::Initialize(&argc, argv);
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  // Each command against the bare statements of the same rows; the goal is what its own work (the
  // arguments decoded, the answer encoded, the search text's rows) may add.
  auto row = [&](const char* what, const char* a, const char* b, const char* anchor, const char* unit, double goal) {
    if (!recorder.ns.count(a) || !recorder.ns.count(b) || recorder.ns[b] <= 0) return;
    // In each benchmark's own unit.
    const double figure = recorder.ns[a];
    const double base = recorder.ns[b];
    const double ratio = figure / base;
    std::printf("row: %s, store of %d pages: figure %.3f %s, anchor %.3f %s (%s), ratio %.2f; goal ≤ %.1f×: %s\n", what,
                PAGES, figure, unit, base, unit, anchor, ratio, goal, ratio <= goal ? "met" : "MISSED");
  };
  row("docs_list", "docs_list/10000", "bare_select/10000", "bare SELECT of the same columns", "ms", LIST_GOAL);
  row("docs_list by column", "docs_list_columns/10000", "bare_select/10000", "bare SELECT of the same columns", "ms",
      LIST_GOAL);
  row("docs_create", "docs_create/10000", "bare_insert/10000", "bare INSERT of the row and its state", "us", CREATE_GOAL);
  benchmark::Shutdown();
  return 0;
}
