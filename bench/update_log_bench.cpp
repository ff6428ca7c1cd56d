// The update log's append against a bare keyed SQLCipher insert of the same bytes, measured in the
// same run on the same store, the time to read and fold a page of 10,000 rows, and a page opened
// while an import and the search passes write back to back.
// BENCH_APPEND_ROUNDS sets the appends measured for each kind of page (default 1,500: a
// 99th percentile of fewer rests on a handful of the disk's slowest syncs); BENCH_SIZES the
// numbers of other pages in the store (default 1000,10000).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands/test_host.hpp"
#include "core/base64.hpp"
#include "store/states.hpp"
#include "store/test_support.hpp"
#include "update_log/update_log.hpp"

namespace {

using nuvel::store::Db;
using namespace nuvel::update_log;

constexpr std::size_t UPDATE_SIZE = 120;  // about one typed word as a Yjs update

// Every write the store's files see, by page, through a shim over the default file layer: which
// b-trees a commit touches, and how many times each file is synced.
struct Census {
  // Counting happens only while this is set. The census in main sets it just before a commit and
  // clears it straight after, so filling a store or looking up page owners adds nothing to the
  // figures.
  bool on = false;
  std::set<std::int64_t> pages;  // of the main database file
  // journal_pages counts writes of 4096 bytes or more to files other than the main database, so
  // the short page numbers and checksums around a journalled page are left out. syncs counts xSync
  // calls on the main database and on the other files alike.
  int journal_pages = 0, syncs = 0;
};
Census CENSUS;

// SQLite allocates szOsFile bytes for each open file and treats the start as an sqlite3_file. The
// wrapper therefore keeps `base` as its first member, and the default layer's own file object lies
// in the same allocation directly behind it, where real() finds it.
struct CountedFile {
  sqlite3_file base;
  bool main_db;
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};
// SQLite keeps the pointers it is given to a VFS and its method table for as long as they are in
// use, so all three live at namespace scope and not inside install_counting_vfs.
sqlite3_vfs* REAL_VFS = nullptr;
sqlite3_vfs COUNTING_VFS;
sqlite3_io_methods COUNTING_IO;

// The cast holds only for files opened through counting_open, since only those have the wrapper's
// layout.
CountedFile* counted(sqlite3_file* f) { return reinterpret_cast<CountedFile*>(f); }

int counting_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  auto* c = counted(file);
  // Remembered here because the flags are seen only at open, while xWrite needs to know later
  // whether an offset stands for a database page or belongs to another file such as the journal.
  c->main_db = flags & SQLITE_OPEN_MAIN_DB;
  int rc = REAL_VFS->xOpen(REAL_VFS, name, c->real(), flags, out_flags);
  // SQLite calls xClose whenever pMethods is set, even after a failed open. Copying the null keeps
  // it from closing a file the real layer never opened; when the real layer did set its methods,
  // the close is passed on.
  c->base.pMethods = c->real()->pMethods ? &COUNTING_IO : nullptr;
  return rc;
}

// Wraps whatever VFS is the default at the time of the call. The new one starts as a copy, so
// deletes, random bytes, sleeps and the like still run the original functions, and only xOpen and
// the methods of open files pass through the shim.
void install_counting_vfs() {
  REAL_VFS = sqlite3_vfs_find(nullptr);
  COUNTING_VFS = *REAL_VFS;
  COUNTING_VFS.zName = "counting";
  // Room for the wrapper and the real file together. With the real layer's size alone, real()
  // would point past the end of SQLite's allocation.
  COUNTING_VFS.szOsFile = int(sizeof(CountedFile)) + REAL_VFS->szOsFile;
  COUNTING_VFS.xOpen = counting_open;
  COUNTING_IO = sqlite3_io_methods{
      3,
      [](sqlite3_file* f) {
        int rc = counted(f)->real()->pMethods->xClose(counted(f)->real());
        return rc;
      },
      [](sqlite3_file* f, void* b, int n, sqlite3_int64 at) {
        return counted(f)->real()->pMethods->xRead(counted(f)->real(), b, n, at);
      },
      [](sqlite3_file* f, const void* b, int n, sqlite3_int64 at) {
        auto* c = counted(f);
        if (CENSUS.on) {
          // Turns a byte offset into SQLite's page number, which starts at 1, for pages of 4096
          // bytes: offset 0 is page 1 and offset 8192 is page 3. The set keeps one entry for a
          // page written twice in the same commit.
          if (c->main_db)
            CENSUS.pages.insert(at / 4096 + 1);
          else
            CENSUS.journal_pages += n >= 4096;
        }
        return c->real()->pMethods->xWrite(c->real(), b, n, at);
      },
      [](sqlite3_file* f, sqlite3_int64 n) { return counted(f)->real()->pMethods->xTruncate(counted(f)->real(), n); },
      [](sqlite3_file* f, int flags) {
        if (CENSUS.on) ++CENSUS.syncs;
        return counted(f)->real()->pMethods->xSync(counted(f)->real(), flags);
      },
      [](sqlite3_file* f, sqlite3_int64* n) { return counted(f)->real()->pMethods->xFileSize(counted(f)->real(), n); },
      [](sqlite3_file* f, int l) { return counted(f)->real()->pMethods->xLock(counted(f)->real(), l); },
      [](sqlite3_file* f, int l) { return counted(f)->real()->pMethods->xUnlock(counted(f)->real(), l); },
      [](sqlite3_file* f, int* r) { return counted(f)->real()->pMethods->xCheckReservedLock(counted(f)->real(), r); },
      [](sqlite3_file* f, int op, void* a) {
        return counted(f)->real()->pMethods->xFileControl(counted(f)->real(), op, a);
      },
      [](sqlite3_file* f) { return counted(f)->real()->pMethods->xSectorSize(counted(f)->real()); },
      [](sqlite3_file* f) { return counted(f)->real()->pMethods->xDeviceCharacteristics(counted(f)->real()); },
      [](sqlite3_file* f, int pg, int sz, int extend, void volatile** p) {
        return counted(f)->real()->pMethods->xShmMap(counted(f)->real(), pg, sz, extend, p);
      },
      [](sqlite3_file* f, int at, int n, int flags) {
        return counted(f)->real()->pMethods->xShmLock(counted(f)->real(), at, n, flags);
      },
      [](sqlite3_file* f) { counted(f)->real()->pMethods->xShmBarrier(counted(f)->real()); },
      [](sqlite3_file* f, int pg) { return counted(f)->real()->pMethods->xShmUnmap(counted(f)->real(), pg); },
      [](sqlite3_file* f, sqlite3_int64 at, int n, void** p) {
        return counted(f)->real()->pMethods->xFetch(counted(f)->real(), at, n, p);
      },
      [](sqlite3_file* f, sqlite3_int64 at, void* p) {
        return counted(f)->real()->pMethods->xUnfetch(counted(f)->real(), at, p);
      },
  };
  // The 1 makes this the default VFS, so connections opened afterwards without naming a VFS are
  // counted. Those already open keep the layer they started with, which is why main calls this
  // before opening a store.
  sqlite3_vfs_register(&COUNTING_VFS, 1);
}

struct Latency {
  double p50_us = 0, p99_us = 0;
};

template <class R>
void must(const R& r, const char* what) {
  // The comma joins both calls under the one if, so a failure prints its text and ends the program
  // with status 1, and success falls through.
  if (!r) std::fprintf(stderr, "%s: %s\n", what, r.error_text().c_str()), std::exit(1);
}

// A page `id` whose state is `snapshot` random bytes.
void add_page(Db& db, const std::string& id, std::size_t snapshot) {
  // The documents row goes in before the doc_states row that refers to it by doc_id.
  auto page = db.prepare("INSERT INTO documents (id, workspace_id, title, updated_at) VALUES (?1, 'ws', 'p', 0)");
  must(page->bind(1, id).run(), "page");
  auto state = db.prepare("INSERT INTO doc_states (doc_id, crdt_state) VALUES (?1, randomblob(?2))");
  // A snapshot of 0 is raised to 1, so the state is at least one byte long.
  must(state->bind(1, id).bind(2, std::int64_t(std::max<std::size_t>(snapshot, 1))).run(), "state");
}

// The store holds `others` pages besides the measured ones, each with a title, a 2 KB state and a
// few hundred bytes of search text, written in one transaction.
struct BenchStore {
  Db db;
  std::string dir;
  explicit BenchStore(int others = 0) {
    auto opened = nuvel::store::open_test_store(&dir);
    if (!opened) {
      std::fprintf(stderr, "cannot open a test store: %s\n", opened.error_text().c_str());
      std::exit(1);
    }
    db = std::move(opened).value();
    if (others > 0) {
      // Counts i from 0 to others - 1, so 1000 gives F00000000 to F00000999, and none of these ids
      // can equal the measured page's "P". The first SELECT yields a row whatever the limit is, so
      // the check for others > 0 is what keeps an empty store empty.
      auto fill = db.prepare(
          "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?1) "
          "INSERT INTO documents (id, workspace_id, title, created_at, updated_at) "
          "SELECT printf('F%08d', i), 'ws', 'Page number ' || i, 1, 1 FROM n");
      must(db.exec("BEGIN"), "begin");
      must(fill->bind(1, std::int64_t(others)).run(), "fill pages");
      // SQLite's %.20c repeats the character 20 times, and each underscore becomes a 26-byte
      // phrase, which makes 520 bytes of text for a page. This is an UPDATE, so it reaches only
      // the doc_texts rows that exist once the documents are in.
      must(db.exec("UPDATE doc_texts SET body_text = replace(printf('%.20c', '_'), '_', 'words of an ordinary page '), "
                   "body_text_v = 1"),
           "fill texts");
      // Takes its ids from documents, so it has to run before "P" is added: otherwise "P" would
      // already have a state here and the insert in add_page would be its second. The COMMIT at
      // the end closes the transaction begun above.
      must(db.exec("INSERT INTO doc_states (doc_id, crdt_state) SELECT id, randomblob(2000) FROM documents; COMMIT"),
           "fill states");
    }
    add_page(db, "P", 1);
    must(db.exec("CREATE TABLE bare (id INTEGER PRIMARY KEY, b BLOB NOT NULL)"), "bare table");
  }
  // The database is closed before its directory is deleted. The error code overload keeps a failed
  // removal from throwing out of the destructor.
  ~BenchStore() {
    db.close();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// Sorts its own copy and picks samples by rank, without interpolation. With 1500 samples the p50
// is index 750 and the p99 index 1485, which leaves 14 slower ones above it; with 10 samples the
// p99 is simply the slowest. It needs at least one sample, which main ensures by raising the
// rounds to 10 or more.
Latency summary(std::vector<double> samples_us) {
  std::sort(samples_us.begin(), samples_us.end());
  Latency l;
  l.p50_us = samples_us[samples_us.size() / 2];
  l.p99_us = samples_us[std::min(samples_us.size() - 1, samples_us.size() * 99 / 100)];
  return l;
}

template <class F>
void timed(std::vector<double>& samples, F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  // The clock is read before push_back runs, so growing the vector is not part of the sample.
  samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
}

// A page with 10,000 rows in its log, built in batches of 100.
void fill_page(Db& db, std::vector<Bytes>& keep) {
  // The updates live in the caller's vector, which is replaced on each call. 10,000 is a multiple
  // of 100, so the inner loop's b + 100 never runs past the end; another row count would have to
  // keep that property or bound the loop.
  keep.assign(10000, Bytes(UPDATE_SIZE, 0x33));
  for (std::size_t b = 0; b < keep.size(); b += 100) {
    AppendRequest req;
    req.doc_id = "P";
    for (std::size_t i = b; i < b + 100; ++i) req.rows.push_back(Row{keep[i], ORIGIN_LOCAL});
    (void)append_with(db, req);
  }
}

// One typed word appended, as the editor does, against a bare insert of the same bytes into a plain
// table of the same store, one after the other in each round (in alternating order) so that the
// disk's moods fall on both alike. The page holds a snapshot of `snapshot` bytes and `rows` unfolded rows.
struct Pair {
  Latency append, bare;
};
// Builds a store of its own for each call, so no rows are carried from one kind of page to the
// next. Within a call both tables keep growing by one row a round. `durable` false turns off
// SQLite's syncs for this connection, and with them both sides of the comparison.
Pair measure_appends(int others, std::size_t snapshot, bool large_log, bool outbox, int rounds, bool durable = true,
                     std::size_t text = 0) {
  BenchStore s(others);
  if (!durable) (void)s.db.exec("PRAGMA synchronous = OFF");
  if (snapshot) {
    auto q = s.db.prepare("UPDATE doc_states SET crdt_state = randomblob(?1) WHERE doc_id = 'P'");
    q->bind(1, std::int64_t(snapshot));
    (void)q->run();
  }
  std::vector<Bytes> kept;
  if (large_log) fill_page(s.db, kept);
  if (text) {
    // The page's search text and its fold, kept beside the page's row.
    auto q = s.db.prepare(
        "UPDATE doc_texts SET body_text = replace(printf('%.*c', ?1, '_'), '_', 'twenty bytes of text'), "
        "fold_body = replace(printf('%.*c', ?1, '_'), '_', 'twenty bytes of text') WHERE doc_id = 'P'");
    // The phrase is 20 bytes long, so text / 20 repetitions give the size asked for: 400,000
    // becomes 20,000 repetitions in each of the two columns.
    must(q->bind(1, std::int64_t(text / 20)).run(), "search text");
  }
  Bytes update(UPDATE_SIZE, 0x5A);
  // The request is built once and reused, so a sample covers append_with and not the making of its
  // input.
  AppendRequest req;
  req.doc_id = "P";
  req.outbox = outbox;
  req.rows = {Row{update, ORIGIN_LOCAL}};
  std::vector<double> appends, bares;
  auto append = [&] {
    timed(appends, [&] {
      auto r = append_with(s.db, req);
      if (!r) std::fprintf(stderr, "append: %s\n", r.error_text().c_str()), std::exit(1);
    });
  };
  auto bare = [&] {
    // Preparing the statement is inside the timed part, so the anchor pays for its SQL on each
    // insert as well as for the write and the commit.
    timed(bares, [&] {
      auto q = s.db.prepare("INSERT INTO bare (b) VALUES (?1)");
      q->bind_blob(1, update);
      auto st = q->run();
      if (!st) std::fprintf(stderr, "bare insert: %s\n", st.error_text().c_str()), std::exit(1);
    });
  };
  for (int i = 0; i < rounds; ++i) {
    // Even rounds run the bare insert first and odd rounds the append, so neither side always has
    // the place right after the other's commit.
    if (i % 2)
      append(), bare();
    else
      bare(), append();
  }
  return {summary(appends), summary(bares)};
}

// A page opened (ydoc_read) every few milliseconds while two threads write back to back as the
// program does in the background, on its main loop and its workers: an import's batches of new
// pages (docs_create_many) and the search passes' batches of folds (docs_write_folds), each batch
// one transaction. A read may wait
// for the write running when it came, never for the ones queued behind it: the figure is the
// read's p95, the anchor the p95 of one such write, measured in the same storm.
void page_open_during_storm(int others) {
  std::string dir;
  auto opened = nuvel::store::open_test_store(&dir);
  if (!opened) std::fprintf(stderr, "cannot open a test store: %s\n", opened.error_text().c_str()), std::exit(1);
  auto ydoc = std::make_shared<nuvel::store::YDocDb>();
  {
    // The lock ends with this block. The commands called below work on the same database, so it
    // must not still be held when they run.
    auto lock = ydoc->db.lock();
    **lock = std::move(opened).value();
  }
  nuvel::commands::TestApp app;
  app.states().manage(ydoc);
  const std::string state_b64 = nuvel::base64::encode(Bytes(3000, 0x42));
  // Repeats a 52-byte phrase until at least 2000 bytes are reached, which takes 39 repetitions and
  // gives 2028 bytes.
  const std::string body = [] {
    std::string b;
    while (b.size() < 2000) b += "words of an ordinary page in a store being imported ";
    return b;
  }();
  // Numbers the pages across all batches, so an id is not used twice. The filling loop uses it
  // first and then the import thread alone; the fold thread never touches it, so it needs no lock.
  int made = 0;
  auto new_pages = [&](int n) {
    nuvel::commands::Json pages = nuvel::commands::Json::array();
    for (int i = 0; i < n; ++i, ++made) {
      char id[32];
      // Pads the number to 23 digits, which makes an id of 26 characters with the prefix. The fold
      // thread builds its ids with the same format, and the two must match for its writes to find
      // these pages.
      std::snprintf(id, sizeof id, "01K%023d", made);
      pages.push_back({{"id", id},
                       {"parentId", nullptr},
                       {"title", "Imported page " + std::to_string(made)},
                       {"icon", nullptr},
                       {"iconSymbol", nullptr},
                       {"order", made},
                       {"crdtStateB64", state_b64},
                       {"bodyText", body},
                       {"bodyTextV", 1},
                       {"bodyFold", body},
                       {"foldVersion", 1}});
    }
    auto r =
        nuvel::commands::call(app, "docs_create_many",
                              {{"workspaceId", "ws"}, {"pages", pages}, {"pictures", nuvel::commands::Json::array()}});
    if (r.answer.is_error()) std::fprintf(stderr, "import: %s\n", r.answer.text.c_str()), std::exit(1);
  };
  while (made < others) new_pages(std::min(1000, others - made));
  {
    auto lock = ydoc->db.lock();
    // Added after the store is filled and before the threads start, so the page to be read exists
    // for the whole storm.
    add_page(**lock, "P", 64 * 1024);
  }
  std::atomic<bool> stop = false;
  // Both writer threads add to writes_ms, so the mutex guards it. The percentiles are taken after
  // the joins, when no writer is left, and need no lock.
  std::mutex writes_mutex;
  std::vector<double> writes_ms;
  auto write_timed = [&](auto&& write) {
    auto t0 = std::chrono::steady_clock::now();
    write();
    std::lock_guard lock(writes_mutex);
    writes_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  };
  std::thread import([&] {
    while (!stop) write_timed([&] { new_pages(200); });
  });
  std::thread folds([&] {
    for (int round = 0; !stop; ++round) {
      nuvel::commands::Json writes = nuvel::commands::Json::array();
      for (int i = 0; i < 500; ++i) {
        // Walks the filled pages in runs of 500 and starts over at the end: with 1000 pages, round
        // 3 begins at 1500 % 1000 = 500. The numbers stay below `others` while the import's new
        // pages start there, so the two threads write different pages. The max keeps the divisor
        // from being 0.
        int page = (round * 500 + i) % std::max(others, 1);
        char id[32];
        std::snprintf(id, sizeof id, "01K%023d", page);
        std::string title = "Imported page " + std::to_string(page);
        writes.push_back({{"id", id},
                          {"title", {{"raw", title}, {"fold", title + (round % 2 ? " " : "")}}},
                          {"bodyText", {{"raw", body}, {"fold", body + (round % 2 ? " " : "")}}}});
      }
      // The batch is built before the clock starts, so this sample is the command alone.
      write_timed([&] {
        auto r = nuvel::commands::call(app, "docs_write_folds", {{"writes", writes}, {"foldVersion", 1}});
        if (r.answer.is_error()) std::fprintf(stderr, "folds: %s\n", r.answer.text.c_str()), std::exit(1);
      });
    }
  });
  std::vector<double> reads_ms;
  for (int i = 0; i < 150; ++i) {
    // The 150 reads are spaced out, so they spread over at least 1050 ms of the storm and meet the
    // background writes at different points.
    std::this_thread::sleep_for(std::chrono::milliseconds(7));
    nuvel::commands::Headers headers;
    headers.add("x-nuvel-doc", "P");
    auto t0 = std::chrono::steady_clock::now();
    auto r = nuvel::commands::call_raw(app, "ydoc_read", {}, headers);
    reads_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (r.answer.is_error()) std::fprintf(stderr, "read: %s\n", r.answer.text.c_str()), std::exit(1);
  }
  // Each writer looks at the flag only between batches, so it finishes the one it is in before its
  // join returns.
  stop = true;
  import.join();
  folds.join();
  // Picks by rank like summary, at a percentage given by the caller: for 150 reads the 95th
  // percentile is index 142. The list must not be empty.
  auto at = [](std::vector<double> v, int percent) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * std::size_t(percent) / 100)];
  };
  // The writes of both threads are pooled, so the anchor is the p95 over import batches and fold
  // batches together.
  double read = at(reads_ms, 95), write = at(writes_ms, 95);
  std::printf(
      "row: page opened during an import and a fold storm, store of %d pages: figure p95 %.1f ms (ydoc_read, "
      "p50 %.1f ms), anchor p95 %.1f ms (one background write of the storm), ratio %.2f; goal \u2264 1\u00D7 "
      "(never behind more than the write running): %s\n",
      others, read, at(reads_ms, 50), write, read / std::max(write, 1e-3), read <= write ? "met" : "MISSED");
  std::fflush(stdout);
  // Gives up this function's own reference and has the app unmanage the database before the
  // directory under it is deleted.
  ydoc.reset();
  app.states().unmanage<nuvel::store::YDocDb>();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// The log is filled once, outside the loop, because reading leaves the rows in place: each
// iteration goes through the same 10,000 rows of 120 bytes, about 1.2 MB of updates.
void BM_ReadPageOf10000Rows(benchmark::State& state) {
  BenchStore s;
  std::vector<Bytes> rows;
  fill_page(s.db, rows);
  for (auto _ : state) {
    // DoNotOptimize keeps the compiler from dropping a result that nothing else uses.
    auto r = read_with(s.db, "P", false);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ReadPageOf10000Rows)->Unit(benchmark::kMillisecond)->UseRealTime();

// A fold changes the page, so each iteration appends a new 10,000 rows with the timer paused and
// reads the page again for the epoch and sequence numbers that fold needs. Only the fold itself
// runs on the clock.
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
    // There are two ways to fail: r holds an error, or the call succeeded and answered false.
    // Either would leave a time that says nothing about folding.
    if (!r || !*r) state.SkipWithError("the fold was refused");
  }
}
// The count is fixed at five, so the untimed refill runs five times and not as often as the
// library would choose for itself.
BENCHMARK(BM_FoldPageOf10000Rows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  install_counting_vfs();
  benchmark::Initialize(&argc, argv);
  // Arguments are checked before the long measurements below, so a mistyped flag ends the run at
  // once.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const char* env = std::getenv("BENCH_APPEND_ROUNDS");
  // atoi gives 0 for text that is not a number, and the max turns that, like any value below 10,
  // into 10 rounds.
  int rounds = env ? std::max(10, std::atoi(env)) : 1500;
  std::vector<int> sizes;
  {
    const char* listed = std::getenv("BENCH_SIZES");
    std::string list = listed && *listed ? listed : "1000,10000";
    // Splits at commas and drops entries that are not positive numbers: "1000,,x,500" gives 1000
    // and 500. After the last entry `at` lies past the end, which stops the loop.
    for (std::size_t at = 0; at < list.size();) {
      auto comma = list.find(',', at);
      if (comma == std::string::npos) comma = list.size();
      int n = std::atoi(list.substr(at, comma - at).c_str());
      if (n > 0) sizes.push_back(n);
      at = comma + 1;
    }
  }
  struct Kind {
    const char* label;
    std::size_t snapshot;
    bool large_log;
    std::size_t text = 0;
  };
  for (int others : sizes) {
    for (bool outbox : {true, false}) {
      for (const Kind& k : {Kind{"empty page", 0, false}, Kind{"1 KB snapshot, 10,000 rows", 1 << 10, true},
                            Kind{"1 MB snapshot, 10,000 rows", 1 << 20, true},
                            Kind{"1 MB snapshot, 10,000 rows, 2 x 400 KB search text", 1 << 20, true, 400000}}) {
        // Each combination of size, outbox and kind builds and fills its own store. The two
        // default sizes give 2 x 2 x 4 = 16 of them, each with its own figure and anchor.
        Pair p = measure_appends(others, k.snapshot, k.large_log, outbox, rounds, true, k.text);
        std::printf(
            "row: keystroke append (durable, %s), %s, store of %d pages: figure p50 %.0f us / p99 %.0f us, "
            "anchor p50 %.0f us / p99 %.0f us (bare keyed insert of the same %zu bytes, same store, "
            "interleaved), ratio p50 %.2f / p99 %.2f; goal \u2264 1.3\u00D7 / 1.5\u00D7: %s\n",
            outbox ? "cloud outbox" : "local only", k.label, others, p.append.p50_us, p.append.p99_us, p.bare.p50_us,
            p.bare.p99_us, UPDATE_SIZE, p.append.p50_us / p.bare.p50_us, p.append.p99_us / p.bare.p99_us,
            p.append.p50_us <= 1.3 * p.bare.p50_us && p.append.p99_us <= 1.5 * p.bare.p99_us ? "met" : "MISSED");
        std::fflush(stdout);
      }
    }
  }
  for (int others : sizes) page_open_during_storm(others);
  // Without waiting for the disk: the processor's share alone, which the disk's noise above can hide.
  for (const Kind& k : {Kind{"empty page", 0, false}, Kind{"1 MB snapshot, 10,000 rows", 1 << 20, true},
                        Kind{"1 MB snapshot, 10,000 rows, 2 x 400 KB search text", 1 << 20, true, 400000}}) {
    // Runs on a store without other pages and only with the outbox on. Syncs are off for the
    // append and the bare insert alike, so the ratio still compares like with like.
    Pair p = measure_appends(0, k.snapshot, k.large_log, true, rounds, false, k.text);
    std::printf("keystroke append without fsync (cloud outbox), %s: p50 %.0f us, bare insert p50 %.0f us (x%.2f)\n",
                k.label, p.append.p50_us, p.bare.p50_us, p.append.p50_us / p.bare.p50_us);
  }
  // What each commit writes, whatever the disk's mood: the database's pages by the b-tree that owns
  // them, the pages copied into the rollback journal, and the syncs.
  for (bool outbox : {true, false}) {
    for (std::size_t text : {std::size_t(0), std::size_t(400000)}) {
      BenchStore s(1000);
      Bytes update(UPDATE_SIZE, 0x5A);
      AppendRequest req;
      req.doc_id = "P";
      req.outbox = outbox;
      req.rows = {Row{update, ORIGIN_LOCAL}};
      if (text) {
        auto q = s.db.prepare(
            "UPDATE doc_texts SET body_text = replace(printf('%.*c', ?1, '_'), '_', 'twenty bytes of text'), "
            "fold_body = body_text WHERE doc_id = 'P'");
        must(q->bind(1, std::int64_t(text / 20)).run(), "search text");
      }
      // Ten uncounted appends, so the counted commits go to a log that already holds rows.
      for (int i = 0; i < 10; ++i) must(append_with(s.db, req), "append");
      constexpr int COMMITS = 20;
      // Takes the commit as a callable, so the append and the bare insert are counted by the same
      // steps. Each commit gets a fresh Census, and the sums are divided by the 20 commits when
      // printed.
      auto census = [&](auto&& commit) {
        std::map<std::string, int> by_tree;
        int pages = 0, journal = 0, syncs = 0;
        for (int i = 0; i < COMMITS; ++i) {
          CENSUS = Census{};
          CENSUS.on = true;
          commit();
          CENSUS.on = false;
          pages += int(CENSUS.pages.size()), journal += CENSUS.journal_pages, syncs += CENSUS.syncs;
          for (auto page : CENSUS.pages) {
            // dbstat names the table or index that owns a page. The query runs after counting is
            // switched off, and it has to follow the commit, because a page may only have been
            // given to its tree by that commit.
            auto q = s.db.prepare("SELECT name, pagetype FROM dbstat WHERE pageno = ?1");
            q->bind(1, page);
            std::string name = "page " + std::to_string(page);
            if (q && *q->step()) name = q->text(0) + (q->text(1) == "overflow" ? " (overflow)" : "");
            // Page 1 holds the database header as well as the root of the schema table, so it gets
            // its own label over the one dbstat gives. A page that dbstat does not list keeps its
            // bare number.
            if (page == 1) name = "page 1 (file header)";
            ++by_tree[name];
          }
        }
        std::string list;
        for (auto& [name, n] : by_tree) {
          char one[160];
          // Gives the average number of pages of this tree written by one commit: 10 over the 20
          // commits prints x0.5, while a tree with two pages in each commit prints x2.0.
          std::snprintf(one, sizeof one, "%s%s x%.1f", list.empty() ? "" : ", ", name.c_str(), double(n) / COMMITS);
          list += one;
        }
        std::printf("%.1f pages (%s); %.1f journalled, %.1f syncs\n", double(pages) / COMMITS, list.c_str(),
                    double(journal) / COMMITS, double(syncs) / COMMITS);
      };
      std::printf("pages written per keystroke append (%s%s): ", outbox ? "cloud outbox" : "local only",
                  text ? ", 2 x 400 KB search text" : "");
      census([&] { must(append_with(s.db, req), "append"); });
      std::printf("pages written per bare insert: ");
      census([&] {
        auto q = s.db.prepare("INSERT INTO bare (b) VALUES (?1)");
        must(q->bind_blob(1, update).run(), "bare insert");
      });
    }
  }
  // The registered read and fold benchmarks run last, after the printed rows, and only these obey
  // the library's filter flags.
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
