// Latency and answer size of docs_search and docs_search_titles on generated pages of about 2 KB
// (English over a vocabulary of 40,000 words drawn by rank, Persian with its affixes, code; see
// lib/pages_text.hpp) with Yjs-sized content, through the command channel, against a raw ranked
// FTS5 query of the same expression (ORDER BY rank LIMIT, as many rows as a search answers) on the
// same keyed store in the same run. Every page has current folds (the steady state: no stale
// titles). The lines that start with "row:" give each figure with its anchor, their ratio and the
// goal: a one-letter search (title matches alone) within 50 ms at any size, a word search within
// 1.5 times its raw query and 1 ms.
// Usage: search_bench [max pages]; BENCH_SIZES picks the store sizes (default 1000,10000,50000),
// BENCH_QUERY runs only the queries whose name holds it, BENCH_ROUNDS sets the rounds of each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "commands/test_host.hpp"
#include "core/base64.hpp"
#include "lib/pages_text.hpp"
#include "search/query.hpp"
#include "search/search.hpp"
#include "shared_copy/shared_copy.hpp"
#include "store/states.hpp"
#include "store/test_support.hpp"

using namespace nuvel;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

long status_kb(const char* field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

struct Stats {
  double p50, p95;
};
Stats percentiles(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, std::size_t(q * double(v.size() - 1) + 0.5))]; };
  return {at(0.50), at(0.95)};
}

struct Query {
  std::string name;
  search::TermGroups groups;
  bool one_letter = false;
};

}  // namespace

int main(int argc, char** argv) {
  int max_pages = argc > 1 ? std::atoi(argv[1]) : 50000;
  std::string dir;
  auto opened = store::open_test_store(&dir);
  if (!opened) {
    std::fprintf(stderr, "open: %s\n", opened.error_text().c_str());
    return 1;
  }
  auto ydoc = std::make_shared<store::YDocDb>();
  {
    auto lock = ydoc->db.lock();
    **lock = std::move(opened).value();
  }
  commands::TestApp app;
  app.states().manage(ydoc);

  bench_text::Pages text(1);
  // As the page folds them: a word that is its own fold is one alternative; a Persian word joined
  // by ZWNJ is its parts, its joined form and itself.
  const std::string rare = text.english(20000);
  const std::string zwnj = "\u200C";
  const Query queries[] = {
      {"one letter a", {{{"a"}}}, true},
      {"one letter \u06A9", {{{"\u06A9"}}}, true},
      {"common word garden", {{{"garden"}}}},
      {"rare word " + rare, {{{rare}}}},
      {"two words garden rep", {{{"garden"}}, {{"rep"}}}},
      {"Persian \u06A9\u062A\u0627\u0628", {{{"\u06A9\u062A\u0627\u0628"}}}},
      {"Persian \u06A9\u062A\u0627\u0628" + zwnj + "\u0647\u0627",
       {{{"\u06A9\u062A\u0627\u0628", "\u0647\u0627"},
         {"\u06A9\u062A\u0627\u0628\u0647\u0627"},
         {"\u06A9\u062A\u0627\u0628" + zwnj + "\u0647\u0627"}}}},
  };
  int have = 0;
  std::size_t text_bytes = 0;
  std::printf("%-8s %-24s %-19s %9s %9s %11s %9s %9s %7s\n", "pages", "query", "command", "p50 ms", "p95 ms",
              "answer B", "hits", "fts p50", "ratio");
  std::vector<int> sizes;
  {
    const char* env = std::getenv("BENCH_SIZES");
    std::string list = env && *env ? env : "1000,10000,50000";
    for (std::size_t at = 0; at < list.size();) {
      auto comma = list.find(',', at);
      if (comma == std::string::npos) comma = list.size();
      int n = std::atoi(list.substr(at, comma - at).c_str());
      if (n > 0 && n <= max_pages && (sizes.empty() || n > sizes.back())) sizes.push_back(n);
      at = comma + 1;
    }
  }
  for (int pages : sizes) {
    {
      // Written as an import writes them: the real page rows and their search text, in one transaction.
      std::vector<shared_copy::NewPage> batch;
      batch.reserve(std::size_t(pages - have));
      std::vector<std::string> titles;
      for (; have < pages; ++have) {
        // A valid page id: 26 characters of Crockford base 32.
        std::string id = "01K";
        for (int shift = 22 * 5; shift >= 0; shift -= 5)
          id += "0123456789ABCDEFGHJKMNPQRSTVWXYZ"[(std::uint64_t(have) >> std::min(shift, 60)) & 31];
        auto page = text.page(std::uint64_t(have));
        const std::string& body = page.body;
        text_bytes += body.size();
        shared_copy::NewPage p;
        p.id = id;
        p.title = page.title;
        p.order = have;
        // A page's Yjs state is somewhat larger than its text.
        p.crdt_state_b64 = base64::encode(std::vector<std::uint8_t>(body.size() * 3 / 2, std::uint8_t(have)));
        p.body_text = body;
        p.body_text_v = 1;
        p.body_fold = page.body_fold;
        p.fold_version = 1;
        titles.push_back(std::move(page.title_fold));
        batch.push_back(std::move(p));
      }
      auto t0 = Clock::now();
      auto lock = ydoc->db.lock();
      auto made = shared_copy::create_many(**lock, "ws", batch, {});
      if (!made) {
        std::fprintf(stderr, "generating pages: %s\n", made.error_text().c_str());
        return 1;
      }
      // Then the page's first search folds the new titles: the steady state has none stale.
      std::vector<search::FoldWrite> folds;
      for (std::size_t i = 0; i < batch.size(); ++i)
        folds.push_back({batch[i].id, search::FoldedText{batch[i].title, titles[i]}, std::nullopt});
      if (!search::write_folds(**lock, folds, 1)) return 1;
      std::fprintf(stderr, "%zu pages written in %.1f s\n", batch.size(), ms(Clock::now() - t0) / 1000);
    }
    std::fprintf(stderr, "%d pages, %.0f bytes of text a page on average\n", pages, double(text_bytes) / pages);
    int rounds = pages >= 50000 ? 21 : pages >= 10000 ? 31 : 51;
    if (const char* r = std::getenv("BENCH_ROUNDS"); r && std::atoi(r) > 0) rounds = std::atoi(r);
    {
      // The fixed part of both commands: listing the workspace's stale titles (none here).
      std::vector<double> stale;
      for (int i = 0; i < rounds; ++i) {
        auto lock = ydoc->db.lock();
        auto t0 = Clock::now();
        if (!search::stale_titles(**lock, "ws", 1)) return 1;
        stale.push_back(ms(Clock::now() - t0));
      }
      auto s = percentiles(stale);
      std::printf("%-8d %-24s %-19s %9.2f %9.2f\n", pages, "-", "stale_titles only", s.p50, s.p95);
    }
    for (const auto& q : queries) {
      if (const char* only = std::getenv("BENCH_QUERY"); only && q.name.find(only) == std::string::npos) continue;
      std::string match = search::fts_match_query(q.groups);
      const char* commands_run[] = {"docs_search", "docs_search_titles"};
      std::vector<commands::Json> args;
      for (const char* command : commands_run) {
        commands::Json a = {{"workspaceId", "ws"}, {"query", q.groups}, {"foldVersion", 1}};
        // The page asks for title matches alone when the query is one letter.
        if (std::string(command) == "docs_search") a["titlesOnly"] = q.one_letter;
        if (std::string(command) == "docs_search_titles") a["labels"] = {"Workspace"};
        args.push_back(std::move(a));
      }
      // The anchor and the commands take turns round by round, so that a busy moment of the machine
      // falls on all of them alike.
      std::vector<double> plain, walk;
      std::vector<double> times[2];
      std::size_t bytes[2] = {0, 0}, hits[2] = {0, 0};
      long peak_kb[2] = {0, 0};
      for (int i = 0; i < rounds; ++i) {
        {
          // The anchor: the same expression ranked and cut to what a search answers, nothing else.
          auto lock = ydoc->db.lock();
          auto t0 = Clock::now();
          auto st =
              (*lock)->prepare("SELECT rowid FROM documents_fts WHERE documents_fts MATCH ?1 ORDER BY rank LIMIT ?2");
          st->bind(1, match).bind(2, search::SEARCH_HIT_LIMIT);
          while (*st->step()) {
          }
          plain.push_back(ms(Clock::now() - t0));
          // The search's own ranked walk, before any page is read.
          t0 = Clock::now();
          if (!search::ranked_rows(**lock, "ws", q.groups, q.one_letter)) return 1;
          walk.push_back(ms(Clock::now() - t0));
        }
        for (int c = 0; c < 2; ++c) {
          {
            std::ofstream clear("/proc/self/clear_refs");
            clear << "5";  // resets the peak resident size
          }
          long before = status_kb("VmRSS:");
          auto t0 = Clock::now();
          auto r = commands::call(app, commands_run[c], args[std::size_t(c)]);
          times[c].push_back(ms(Clock::now() - t0));
          peak_kb[c] = std::max(peak_kb[c], status_kb("VmHWM:") - before);
          if (r.answer.is_error()) {
            std::fprintf(stderr, "%s: %s\n", commands_run[c], r.answer.text.c_str());
            return 1;
          }
          bytes[c] = r.answer.text.size();
          if (i == 0) {
            auto j = r.json();
            hits[c] = j.contains("hits") ? j["hits"].size() : j["ids"].size();
          }
        }
      }
      auto base = percentiles(plain);
      auto walked = percentiles(walk);
      for (int c = 0; c < 2; ++c) {
        auto s = percentiles(times[c]);
        std::printf("%-8d %-24s %-19s %9.2f %9.2f %11zu %9zu %9.2f %6.1fx  peak +%ld KB%s\n", pages, q.name.c_str(),
                    commands_run[c], s.p50, s.p95, bytes[c], hits[c], base.p50, s.p50 / std::max(base.p50, 1e-3),
                    peak_kb[c],
                    c ? "" : ("  ranked walk p50 " + std::to_string(walked.p50).substr(0, 5) + " ms").c_str());
        if (c == 0) {
          // One letter answers title matches alone, so its raw query (every row, ranked) is no bound.
          double bound = q.one_letter ? 50.0 : 1.5 * base.p95 + 1.0;
          bool met = s.p95 <= bound && bytes[c] <= 100 * 1024;
          std::printf(
              "row: search %d pages, %s, p95: figure %.2f ms, anchor %.2f ms (ranked FTS5 LIMIT), ratio %.2f;"
              " %zu hits, answer %zu bytes; goal %s, answer \u2264 100 KB: %s\n",
              pages, q.name.c_str(), s.p95, base.p95, s.p95 / std::max(base.p95, 1e-3), hits[c], bytes[c],
              q.one_letter ? "\u2264 50 ms" : "\u2264 1.5\u00D7 + 1 ms", met ? "met" : "MISSED");
        }
      }
    }
  }
  ydoc.reset();
  app.states().unmanage<store::YDocDb>();
  std::filesystem::remove_all(dir);
  return 0;
}
