// The update log's append against a bare keyed SQLCipher insert of the same bytes, measured in the
// same run on the same store, and the time to read and fold a page of 10,000 rows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "store/test_support.hpp"
#include "update_log/update_log.hpp"

namespace {

using nuvel::store::Db;
using namespace nuvel::update_log;

constexpr std::size_t UPDATE_SIZE = 120;  // about one typed word as a Yjs update

struct Latency {
  double p50_us = 0, p99_us = 0, per_second = 0;
};
std::map<std::string, Latency> RESULTS;

struct BenchStore {
  Db db;
  std::string dir;
  BenchStore() {
    auto opened = nuvel::store::open_test_store(&dir);
    if (!opened) {
      std::fprintf(stderr, "cannot open a test store: %s\n", opened.error_text().c_str());
      std::exit(1);
    }
    db = std::move(opened).value();
    (void)db.exec("INSERT INTO documents (id, title, crdt_state, updated_at) VALUES ('P', 'p', x'00', 0)");
    (void)db.exec("CREATE TABLE bare (id INTEGER PRIMARY KEY, b BLOB NOT NULL)");
  }
  ~BenchStore() {
    db.close();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void record(benchmark::State& state, const std::string& name, std::vector<double>& samples_us) {
  if (samples_us.empty()) return;
  std::sort(samples_us.begin(), samples_us.end());
  Latency l;
  l.p50_us = samples_us[samples_us.size() / 2];
  l.p99_us = samples_us[std::min(samples_us.size() - 1, samples_us.size() * 99 / 100)];
  double total = 0;
  for (double s : samples_us) total += s;
  l.per_second = samples_us.size() / (total / 1e6);
  RESULTS[name] = l;
  state.counters["p50_us"] = l.p50_us;
  state.counters["p99_us"] = l.p99_us;
  state.SetItemsProcessed(std::int64_t(samples_us.size()));
}

template <class F>
void timed(std::vector<double>& samples, F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
}

// A page with 10,000 rows in its log, built in batches of 100.
void fill_page(Db& db, std::vector<Bytes>& keep) {
  keep.assign(10000, Bytes(UPDATE_SIZE, 0x33));
  for (std::size_t b = 0; b < keep.size(); b += 100) {
    AppendRequest req;
    req.doc_id = "P";
    for (std::size_t i = b; i < b + 100; ++i) req.rows.push_back(Row{keep[i], ORIGIN_LOCAL});
    (void)append_with(db, req);
  }
}

// One typed word appended per iteration, as the editor does, recorded under `name`.
void measure_appends(benchmark::State& state, BenchStore& s, const std::string& name) {
  Bytes update(UPDATE_SIZE, 0x5A);
  AppendRequest req;
  req.doc_id = "P";
  req.outbox = true;
  req.rows = {Row{update, ORIGIN_LOCAL}};
  std::vector<double> samples;
  for (auto _ : state) {
    timed(samples, [&] {
      auto r = append_with(s.db, req);
      if (!r) state.SkipWithError(r.error_text().c_str());
    });
  }
  record(state, name, samples);
}

void BM_Append(benchmark::State& state) {
  BenchStore s;
  measure_appends(state, s, "append");
}
BENCHMARK(BM_Append)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A page with a snapshot of state.range(0) bytes and 10,000 unfolded rows: an append must cost what
// it costs on an empty page.
void BM_AppendToLargePage(benchmark::State& state) {
  BenchStore s;
  auto size = std::size_t(state.range(0));
  {
    auto q = s.db.prepare("UPDATE documents SET crdt_state = randomblob(?1) WHERE id = 'P'");
    q->bind(1, std::int64_t(size));
    (void)q->run();
  }
  std::vector<Bytes> rows;
  fill_page(s.db, rows);
  measure_appends(state, s, "append " + std::to_string(size));
}
BENCHMARK(BM_AppendToLargePage)->Arg(1 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BareInsert(benchmark::State& state) {
  BenchStore s;
  Bytes update(UPDATE_SIZE, 0x5A);
  std::vector<double> samples;
  for (auto _ : state) {
    timed(samples, [&] {
      auto q = s.db.prepare("INSERT INTO bare (b) VALUES (?1)");
      q->bind_blob(1, update);
      auto st = q->run();
      if (!st) state.SkipWithError(st.error_text().c_str());
    });
  }
  record(state, "bare insert", samples);
}
BENCHMARK(BM_BareInsert)->Unit(benchmark::kMicrosecond)->UseRealTime();


void BM_ReadPageOf10000Rows(benchmark::State& state) {
  BenchStore s;
  std::vector<Bytes> rows;
  fill_page(s.db, rows);
  for (auto _ : state) {
    auto r = read_with(s.db, "P", false);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ReadPageOf10000Rows)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FoldPageOf10000Rows(benchmark::State& state) {
  BenchStore s;
  std::vector<Bytes> rows;
  Bytes snapshot(64 * 1024, 0x44);
  for (auto _ : state) {
    state.PauseTiming();
    fill_page(s.db, rows);
    auto read = read_doc(s.db, "P");
    state.ResumeTiming();
    auto r = fold(s.db, "P", read->epoch, read->folded_seq, read->rows.back().seq, snapshot, std::nullopt);
    if (!r || !*r) state.SkipWithError("the fold was refused");
  }
}
BENCHMARK(BM_FoldPageOf10000Rows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto a = RESULTS.find("append"), b = RESULTS.find("bare insert");
  if (a != RESULTS.end() && b != RESULTS.end()) {
    std::printf("append vs bare insert of the same %zu bytes: p50 %.1f us vs %.1f us (x%.2f), p99 %.1f us vs %.1f us "
                "(x%.2f), throughput %.0f/s vs %.0f/s (x%.2f)\n",
                UPDATE_SIZE, a->second.p50_us, b->second.p50_us, a->second.p50_us / b->second.p50_us,
                a->second.p99_us, b->second.p99_us, a->second.p99_us / b->second.p99_us, a->second.per_second,
                b->second.per_second, a->second.per_second / b->second.per_second);
  }
  if (b != RESULTS.end()) {
    for (auto [name, label] : {std::pair{"append", "empty page"}, std::pair{"append 1024", "1 KB snapshot, 10,000 rows"},
                               std::pair{"append 1048576", "1 MB snapshot, 10,000 rows"}}) {
      auto r = RESULTS.find(name);
      if (r == RESULTS.end()) continue;
      std::printf("row: keystroke append, %s: figure p50 %.1f us / p99 %.1f us, anchor p50 %.1f us / p99 %.1f us "
                  "(bare keyed insert of the same bytes), ratio p50 %.2f / p99 %.2f (goal <= 1.3 / 1.5)\n",
                  label, r->second.p50_us, r->second.p99_us, b->second.p50_us, b->second.p99_us,
                  r->second.p50_us / b->second.p50_us, r->second.p99_us / b->second.p99_us);
    }
  }
  return 0;
}
