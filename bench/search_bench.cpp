// Latency and answer size of docs_search and docs_search_titles on generated Latin and Persian
// pages with Yjs-sized content, through the command channel, against a raw ranked FTS5 query of the
// same expression (ORDER BY rank LIMIT, as many rows as a search answers) on the same keyed store in
// the same run. Every page has current folds (the steady state: no stale titles). The lines that
// start with "row:" give each figure with its anchor and their ratio.
// Usage: search_bench [max pages]; BENCH_SIZES picks the store sizes (default 1000,10000,50000).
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
#include "search/query.hpp"
#include "search/search.hpp"
#include "shared_copy/shared_copy.hpp"
#include "store/states.hpp"
#include "store/test_support.hpp"

using namespace nuvel;
using Clock = std::chrono::steady_clock;

namespace {

const char* LATIN[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit", "sed", "do",
                       "eiusmod", "tempor", "incididunt", "labore", "magna", "aliqua", "enim", "minim", "veniam",
                       "quis", "nostrud", "exercitation", "ullamco", "laboris", "nisi", "aliquip", "commodo",
                       "consequat", "duis", "aute", "irure", "reprehenderit", "voluptate", "velit", "esse", "cillum",
                       "fugiat", "nulla", "pariatur", "excepteur", "sint", "occaecat", "cupidatat", "proident",
                       "sunt", "culpa", "officia", "deserunt", "mollit", "anim", "menu", "plan", "garden", "report"};
const char* PERSIAN[] = {"کتاب", "خانه", "دانش", "برنامه", "نوشتن", "یادداشت", "روز", "شب", "کار", "سفر",
                         "درس", "پژوهش", "گزارش", "جلسه", "فهرست", "خرید", "آشپزی", "باغ", "شهر", "دریا",
                         "کوه", "آسمان", "زمین", "رنگ", "صدا", "نامه", "پیام", "دفتر", "قلم", "میز",
                         "مهمانی", "بازار", "نان", "چای", "کتابخانه", "دانشگاه", "مدرسه", "ایده", "طرح", "هفته"};

std::string words(std::mt19937& rng, bool persian, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += (i % 12 == 0) ? "\n" : " ";
    out += persian ? PERSIAN[rng() % std::size(PERSIAN)] : LATIN[rng() % std::size(LATIN)];
  }
  return out;
}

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
  const char* name;
  search::TermGroups groups;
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

  const Query queries[] = {
      {"one letter a", {{{"a"}}}},
      {"word menu", {{{"menu"}}}},
      {"two words", {{{"garden"}}, {{"rep"}}}},
      {"one letter ک", {{{"ک"}}}},
      {"word کتاب", {{{"کتاب"}}}},
  };
  std::mt19937 rng(42);
  int have = 0;
  std::size_t text_bytes = 0;
  std::printf("%-8s %-14s %-19s %9s %9s %11s %9s %9s %7s\n", "pages", "query", "command", "p50 ms", "p95 ms",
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
      for (; have < pages; ++have) {
        bool persian = have % 2 == 1;
        // A valid page id: 26 characters of Crockford base 32.
        std::string id = "01K";
        for (int shift = 22 * 5; shift >= 0; shift -= 5) id += "0123456789ABCDEFGHJKMNPQRSTVWXYZ"[(std::uint64_t(have) >> std::min(shift, 60)) & 31];
        // About 2 KB of text a page, in words of either script.
        std::string body = words(rng, persian, persian ? 220 + int(rng() % 120) : 260 + int(rng() % 140));
        text_bytes += body.size();
        shared_copy::NewPage p;
        p.id = id;
        p.title = words(rng, persian, 2 + int(rng() % 3));
        p.order = have;
        // A page's Yjs state is somewhat larger than its text.
        p.crdt_state_b64 = base64::encode(std::vector<std::uint8_t>(body.size() * 3 / 2, std::uint8_t(have)));
        p.body_text = body;
        p.body_text_v = 1;
        p.body_fold = body;
        p.fold_version = 1;
        batch.push_back(std::move(p));
      }
      auto t0 = Clock::now();
      auto lock = ydoc->db.lock();
      auto made = shared_copy::create_many(**lock, "ws", batch, {});
      if (!made) {
        std::fprintf(stderr, "generating pages: %s\n", made.error_text().c_str());
        return 1;
      }
      // Then the page's first search folds the new titles (the words here are their own folds): the
      // steady state has none stale.
      std::vector<search::FoldWrite> folds;
      for (const auto& p : batch) folds.push_back({p.id, search::FoldedText{p.title, p.title}, std::nullopt});
      if (!search::write_folds(**lock, folds, 1)) return 1;
      std::fprintf(stderr, "%zu pages written in %.1f s\n", batch.size(), ms(Clock::now() - t0) / 1000);
    }
    std::fprintf(stderr, "%d pages, %.0f bytes of text a page on average\n", pages, double(text_bytes) / pages);
    int rounds = pages >= 50000 ? 21 : pages >= 10000 ? 31 : 51;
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
      std::printf("%-8d %-14s %-19s %9.2f %9.2f\n", pages, "-", "stale_titles only", s.p50, s.p95);
    }
    for (const auto& q : queries) {
      std::string match = search::fts_match_query(q.groups);
      const char* commands_run[] = {"docs_search", "docs_search_titles"};
      std::vector<commands::Json> args;
      for (const char* command : commands_run) {
        commands::Json a = {{"workspaceId", "ws"}, {"query", q.groups}, {"foldVersion", 1}};
        // The page asks for title matches alone when the query is one letter.
        if (std::string(command) == "docs_search") a["titlesOnly"] = std::string(q.name).rfind("one letter", 0) == 0;
        if (std::string(command) == "docs_search_titles") a["labels"] = {"Workspace"};
        args.push_back(std::move(a));
      }
      // The anchor and the commands take turns round by round, so that a busy moment of the machine
      // falls on all of them alike.
      std::vector<double> plain;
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
      for (int c = 0; c < 2; ++c) {
        auto s = percentiles(times[c]);
        std::printf("%-8d %-14s %-19s %9.2f %9.2f %11zu %9zu %9.2f %6.1fx  peak +%ld KB\n", pages, q.name,
                    commands_run[c], s.p50, s.p95, bytes[c], hits[c], base.p50, s.p50 / std::max(base.p50, 1e-3),
                    peak_kb[c]);
        if (c == 0) {
          std::printf(
              "row: search %d pages, %s, p95: figure %.2f ms, anchor %.2f ms (ranked FTS5 LIMIT), ratio %.2f;"
              " answer %zu bytes (goal <= 50 ms, <= 1.3x, <= 100 KB)\n",
              pages, q.name, s.p95, base.p95, s.p95 / std::max(base.p95, 1e-3), bytes[c]);
        }
      }
    }
  }
  ydoc.reset();
  app.states().unmanage<store::YDocDb>();
  std::filesystem::remove_all(dir);
  return 0;
}
