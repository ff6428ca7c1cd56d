// Bulk page writes in a large store, through the command dispatcher on a keyed store with search
// texts: a move renumbering a tenth of the store as siblings (docs_save_meta with `rows`, and the
// same move pulled from the cloud by docs_upsert_cloud_meta_batch), a subtree sent to the Trash
// and restored (docs_set_deleted with `ids`), then deleted for good (ydoc_delete). Each against a
// bare prepared statement of the same rows (an UPDATE of the order alone for a move, of the trash
// columns for the Trash, a DELETE of each row for good), one statement a row in one transaction,
// measured in the same run.
// The store is shaped like the everyday-action benchmark's: four roots with a tenth of the store
// each as children, the rest as grandchildren.
// Usage: page_writes_bench; BENCH_WRITE_SIZES picks the store sizes (default 1000,50000).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "commands/test_host.hpp"
#include "store/states.hpp"
#include "store/test_support.hpp"

using namespace nuvel;
using Clock = std::chrono::steady_clock;
using commands::Json;

namespace {

constexpr int ROUNDS = 7;
// What a command may take against the bare statements of the same rows: decoding a row of its
// arguments and the checks it makes on it cost about what the bare write of the row does.
constexpr double WRITE_GOAL = 2.0;

std::string pid(long n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "01HCCCCCCCCCCCCCCCCC%06ld", n);
  return buf;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Page {
  long n;
  long parent;  // -1 for a root
  double order;
};

struct Store {
  std::string dir;
  std::shared_ptr<store::YDocDb> ydoc = std::make_shared<store::YDocDb>();
  commands::TestApp app;
  std::vector<Page> pages;
  long fanout = 0;

  ~Store() {
    app.states().unmanage<store::YDocDb>();
    ydoc.reset();
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }

  bool open(long size) {
    auto db = store::open_test_store(&dir);
    if (!db) {
      std::fprintf(stderr, "store: %s\n", db.error_text().c_str());
      return false;
    }
    fanout = size / 10;
    for (long root = 0; root < 4; ++root) pages.push_back({root, -1, double(root)});
    for (long root = 0; root < 4; ++root)
      for (long i = 0; i < fanout; ++i) pages.push_back({long(pages.size()), root, double(i + 1)});
    const long children = long(pages.size()) - 4;
    for (long i = 0; long(pages.size()) < size; ++i)
      pages.push_back({long(pages.size()), 4 + i % children, double(i / children + 1)});

    auto lock = ydoc->db.lock();
    **lock = std::move(db).value();
    auto& d = **lock;
    (void)d.exec("BEGIN");
    auto st = d.prepare(
        "INSERT INTO documents (id, workspace_id, parent_id, title, doc_order, created_at, updated_at, "
        "cloud_synced_at) VALUES (?1, 'ws-big', ?2, ?3, ?4, 1, ?5, ?6)");
    auto state = d.prepare("INSERT INTO doc_states (doc_id, crdt_state) VALUES (?1, zeroblob(600))");
    auto text = d.prepare(
        "UPDATE doc_texts SET body_text = ?2, body_text_v = 1, fold_body = ?2, fold_body_v = 1 "
        "WHERE doc_id = ?1");
    for (const auto& p : pages) {
      st->reset();
      st->bind(1, pid(p.n)).bind(3, "Page " + std::to_string(p.n) + " notes").bind(4, p.order).bind(5, 100 + p.n % 7);
      if (p.parent >= 0)
        st->bind(2, pid(p.parent));
      else
        st->bind_null(2);
      if (p.n % 2)
        st->bind(6, 100 + p.n % 7);  // half of them as the cloud last confirmed them
      else
        st->bind_null(6);
      (void)st->run();
      state->reset();
      (void)state->bind(1, pid(p.n)).run();
      text->reset();
      (void)text->bind(1, pid(p.n))
          .bind(2, "some body text of an ordinary page, with a few words in it " + std::to_string(p.n))
          .run();
    }
    if (auto done = d.exec("COMMIT"); !done) {
      std::fprintf(stderr, "fill: %s\n", done.error_text().c_str());
      return false;
    }
    app.states().manage(ydoc);
    return true;
  }

  // A root's children, as a move among them sends them.
  std::vector<const Page*> children_of(long root) const {
    std::vector<const Page*> out;
    for (const auto& p : pages)
      if (p.parent == root) out.push_back(&p);
    return out;
  }
  // A root and everything under it.
  std::vector<std::string> subtree_of(long root) const {
    std::vector<char> in(pages.size(), 0);
    std::vector<std::string> ids;
    for (const auto& p : pages) {
      if (p.n == root || (p.parent >= 0 && in[std::size_t(p.parent)])) {
        in[std::size_t(p.n)] = 1;
        ids.push_back(pid(p.n));
      }
    }
    return ids;
  }

  bool call(const char* name, const Json& args) {
    auto r = commands::call(app, name, args);
    if (r.answer.is_error()) {
      std::fprintf(stderr, "%s: %s\n", name, r.answer.text.c_str());
      return false;
    }
    return true;
  }

  // One statement a row in one transaction: what the engine needs at the least to write them.
  template <class Each>
  void bare(const char* sql, std::size_t n, Each each) {
    auto lock = ydoc->db.lock();
    auto& d = **lock;
    (void)d.exec("BEGIN");
    auto st = d.prepare(sql);
    for (std::size_t i = 0; i < n; ++i) {
      st->reset();
      each(*st, i);
      (void)st->run();
    }
    (void)d.exec("COMMIT");
  }
};

void row(const char* what, long size, double figure, double anchor, const char* bare = "UPDATE") {
  const double ratio = figure / std::max(anchor, 1e-3);
  std::printf(
      "row: %s, store of %ld pages: figure %.1f ms, anchor %.1f ms (bare %s of the same rows), ratio %.2f; "
      "goal ≤ %.1f×: %s\n",
      what, size, figure, anchor, bare, ratio, WRITE_GOAL, ratio <= WRITE_GOAL ? "met" : "MISSED");
}

bool run(long size) {
  Store s;
  if (!s.open(size)) return false;
  auto siblings = s.children_of(0);
  auto subtree = s.subtree_of(3);

  std::vector<double> save_ms, save_bare_ms, pull_ms, trash_ms, restore_ms, trash_bare_ms, rename_ms, rename_bare_ms;
  // Renames from the tree, each its own command and commit: the search index takes the title too.
  constexpr std::size_t RENAMES = 20;
  for (int round = 0; round < ROUNDS; ++round) {
    auto t_rename = Clock::now();
    for (std::size_t i = 0; i < RENAMES; ++i) {
      const Page* p = siblings[i];
      Json args{{"id", pid(p->n)},          {"parentId", pid(0)}, {"title", "Renamed " + std::to_string(round)},
                {"icon", nullptr},          {"iconSymbol", nullptr}, {"order", p->order}};
      if (!s.call("docs_save_meta", args)) return false;
    }
    rename_ms.push_back(ms(Clock::now() - t_rename));
    t_rename = Clock::now();
    for (std::size_t i = 0; i < RENAMES; ++i) {
      const Page* p = siblings[RENAMES + i];
      s.bare("UPDATE documents SET title = ?2 WHERE id = ?1", 1, [&](store::Statement& st, std::size_t) {
        st.bind(1, pid(p->n)).bind(2, "Renamed " + std::to_string(round));
      });
    }
    rename_bare_ms.push_back(ms(Clock::now() - t_rename));

    // Every sibling moves by one place, as a drop at the top renumbers them.
    Json rows = Json::array();
    for (const Page* p : siblings)
      rows.push_back(Json{{"id", pid(p->n)},
                          {"parentId", pid(0)},
                          {"title", "Page " + std::to_string(p->n) + " notes"},
                          {"icon", nullptr},
                          {"iconSymbol", nullptr},
                          {"order", p->order + round + 1}});
    auto t0 = Clock::now();
    if (!s.call("docs_save_meta", Json{{"rows", rows}})) return false;
    save_ms.push_back(ms(Clock::now() - t0));

    t0 = Clock::now();
    s.bare("UPDATE documents SET doc_order = ?2 WHERE id = ?1", siblings.size(),
           [&](store::Statement& st, std::size_t i) {
             st.bind(1, pid(siblings[i]->n)).bind(2, siblings[i]->order + round + 0.5);
           });
    save_bare_ms.push_back(ms(Clock::now() - t0));

    // The same move as another device's pull brings it: newer cloud details for every sibling.
    Json pulled = Json::array();
    for (const Page* p : siblings)
      pulled.push_back(Json{{"id", pid(p->n)},
                            {"workspaceId", "ws-big"},
                            {"parentId", pid(0)},
                            {"title", "Page " + std::to_string(p->n) + " notes"},
                            {"icon", nullptr},
                            {"iconSymbol", nullptr},
                            {"order", p->order + round + 0.75},
                            {"deletedAt", nullptr},
                            {"cloudMetaAt", 1000 + round},
                            {"createdAt", nullptr}});
    s.bare("UPDATE documents SET trash_owed = NULL WHERE id = ?1", siblings.size(),
           [&](store::Statement& st, std::size_t i) { st.bind(1, pid(siblings[i]->n)); });  // the push confirmed
    t0 = Clock::now();
    if (!s.call("docs_upsert_cloud_meta_batch", Json{{"rows", pulled}})) return false;
    pull_ms.push_back(ms(Clock::now() - t0));

    t0 = Clock::now();
    if (!s.call("docs_set_deleted", Json{{"ids", subtree}, {"deleted", true}})) return false;
    trash_ms.push_back(ms(Clock::now() - t0));
    t0 = Clock::now();
    if (!s.call("docs_set_deleted", Json{{"ids", subtree}, {"deleted", false}})) return false;
    restore_ms.push_back(ms(Clock::now() - t0));

    t0 = Clock::now();
    s.bare("UPDATE documents SET deleted_at = ?2, trash_owed = 'trash' WHERE id = ?1", subtree.size(),
           [&](store::Statement& st, std::size_t i) { st.bind(1, subtree[i]).bind(2, 5); });
    trash_bare_ms.push_back(ms(Clock::now() - t0));
    s.bare("UPDATE documents SET deleted_at = NULL, trash_owed = 'restore' WHERE id = ?1", subtree.size(),
           [&](store::Statement& st, std::size_t i) { st.bind(1, subtree[i]); });
  }
  // Emptying the Trash: the subtree deleted for good in slices, each round one slice through
  // ydoc_delete and the next by a bare DELETE of each row (the schema's triggers take the rest).
  std::vector<double> purge_ms, purge_bare_ms;
  const std::size_t slice = subtree.size() / (2 * ROUNDS);
  for (int round = 0; round < ROUNDS && slice > 0; ++round) {
    auto from = subtree.begin() + std::ptrdiff_t(2 * std::size_t(round) * slice);
    std::vector<std::string> mine(from, from + std::ptrdiff_t(slice));
    std::vector<std::string> bare(from + std::ptrdiff_t(slice), from + std::ptrdiff_t(2 * slice));
    auto t0 = Clock::now();
    if (!s.call("ydoc_delete", Json{{"ids", mine}})) return false;
    purge_ms.push_back(ms(Clock::now() - t0));
    t0 = Clock::now();
    s.bare("DELETE FROM documents WHERE id = ?1", bare.size(),
           [&](store::Statement& st, std::size_t i) { st.bind(1, bare[i]); });
    purge_bare_ms.push_back(ms(Clock::now() - t0));
  }

  char what[160];
  std::snprintf(what, sizeof what, "docs_save_meta renaming %zu pages, one commit each", RENAMES);
  row(what, size, median(rename_ms), median(rename_bare_ms));
  std::snprintf(what, sizeof what, "docs_save_meta renumbering %zu siblings", siblings.size());
  row(what, size, median(save_ms), median(save_bare_ms));
  std::snprintf(what, sizeof what, "docs_upsert_cloud_meta_batch renumbering %zu siblings", siblings.size());
  row(what, size, median(pull_ms), median(save_bare_ms));
  std::snprintf(what, sizeof what, "docs_set_deleted of a subtree of %zu pages, to the Trash", subtree.size());
  row(what, size, median(trash_ms), median(trash_bare_ms));
  std::snprintf(what, sizeof what, "docs_set_deleted of a subtree of %zu pages, restored", subtree.size());
  row(what, size, median(restore_ms), median(trash_bare_ms));
  if (!purge_ms.empty()) {
    std::snprintf(what, sizeof what, "ydoc_delete of %zu trashed pages, for good", slice);
    row(what, size, median(purge_ms), median(purge_bare_ms), "DELETE");
  }
  return true;
}

}  // namespace

int main() {
  const char* env = std::getenv("BENCH_WRITE_SIZES");
  std::stringstream sizes(env ? env : "1000,50000");
  for (std::string item; std::getline(sizes, item, ',');) {
    if (!run(std::atol(item.c_str()))) return 1;
  }
  return 0;
}
