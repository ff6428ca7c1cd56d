/*
 * Drives the update log through its commands on a test store, then checks both the decoded replies
 * and the tables behind them. The main path is this: a page is added with or without a snapshot,
 * rows are appended, a read returns the epoch, the folded position and the row numbers, and a fold
 * sends those back. Holding on to an old read is how a client that has fallen behind is imitated.
 * The last test leaves the commands out and calls the library on two connections to one database
 * file, so that their row numbers interleave.
 */
#include "update_log/update_log.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "store/schema.hpp"
#include "store/test_support.hpp"
#include "update_log/test_fixture.hpp"

namespace nuvel::update_log {
namespace {

using testing::bytes;
using testing::LogStore;

using UpdateLog = LogStore;

// The three updates are 1, 2 and 3 bytes long, so a row count with a byte total tells which rows
// are left: 2 rows of 3 bytes are U1 and U2, 1 row of 3 bytes is U3. The triggers below that
// refuse 3-byte rows pick out U3 the same way.
const Bytes SNAP = bytes({1, 2, 3});
const Bytes U1 = bytes({0x11});
const Bytes U2 = bytes({0x22, 0x22});
const Bytes U3 = bytes({0x33, 0x33, 0x33});

TEST_F(UpdateLog, MissingPageAnswersOutcomeOneWithZeros) {
  auto a = append("nope", {Row{U1}}, {{"x-nuvel-snapshot", "1"}});
  ASSERT_FALSE(a.answer.is_error()) << a.answer.text;
  // The reply is the outcome followed by zeros. Comparing all 29 bytes also proves that the read
  // record asked for was not added, since it would make the answer longer.
  Bytes expected(29, 0);
  expected[0] = OUTCOME_NO_DOCUMENT;
  EXPECT_EQ(a.answer.bytes, expected);
  EXPECT_EQ(scalar("SELECT count(*) FROM doc_updates"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM doc_log"), 0);
}

TEST_F(UpdateLog, PageWithoutContentStoresNothingUnlessSeeded) {
  add_page("P", std::nullopt, 5);
  // Without the flag, and with the flag but two rows: outcome 2 and nothing written.
  for (auto* first : {"0", "1"}) {
    auto r = append_ok("P", {Row{U1}, Row{U2}}, {{"x-nuvel-first", first}, {"x-nuvel-snapshot", "1"}});
    EXPECT_EQ(r.outcome, 2);
    EXPECT_EQ(r.updated_at, 5);
    EXPECT_FALSE(r.read);
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM doc_updates"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM doc_log"), 0);
  EXPECT_FALSE(content("P"));
}

TEST_F(UpdateLog, SeedMakesTheRowTheSnapshot) {
  for (std::uint8_t origin : {ORIGIN_LOCAL, ORIGIN_REMOTE}) {
    std::string id = origin == ORIGIN_LOCAL ? "L" : "R";
    add_page(id, std::nullopt, 5);
    auto r = append_ok(id, {Row{U3, origin}}, {{"x-nuvel-first", "1"}, {"x-nuvel-outbox", "1"}});
    EXPECT_EQ(r.outcome, 0);
    // The seeding row was written as the snapshot itself and not as a log row, so the figures are
    // 0 rows and the 3 snapshot bytes of U3.
    EXPECT_EQ(r.rows, 0u);
    EXPECT_EQ(r.snapshot_bytes, 3u);
    EXPECT_GT(r.updated_at, 5);
    EXPECT_EQ(content(id), U3);
    EXPECT_EQ(scalar("SELECT count(*) FROM doc_log WHERE doc_id = '" + id + "'"), 1);
    EXPECT_EQ(scalar("SELECT count(*) FROM doc_updates"), 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM cloud_outbox"), 0);
    EXPECT_EQ(scalar("SELECT cloud_log_epoch FROM documents WHERE id = '" + id + "'"), 0);
    // The origin of the seed decides this flag: a remote row sets it to 1, a local one leaves it
    // at 0.
    EXPECT_EQ(scalar("SELECT cloud_log_ok FROM documents WHERE id = '" + id + "'"), origin == ORIGIN_REMOTE ? 1 : 0);
  }
}

TEST_F(UpdateLog, AppendStoresRowsAndAnswersFiguresAndRecord) {
  add_page("P", SNAP, 0);
  // The first flag on a page with content has no effect.
  auto r = append_ok("P", {Row{U1}, Row{U2, ORIGIN_REMOTE}},
                     {{"x-nuvel-source", "repair"}, {"x-nuvel-first", "1"}, {"x-nuvel-snapshot", "1"}});
  EXPECT_EQ(r.outcome, 0);
  EXPECT_EQ(r.rows, 2u);
  EXPECT_EQ(r.row_bytes, 3u);
  EXPECT_EQ(r.snapshot_bytes, 3u);
  EXPECT_EQ(r.updated_at, scalar("SELECT updated_at FROM documents WHERE id = 'P'"));
  ASSERT_TRUE(r.read);
  EXPECT_EQ(r.read->status, 2);
  EXPECT_EQ(r.read->snapshot, SNAP);
  ASSERT_EQ(r.read->rows.size(), 2u);
  EXPECT_EQ(r.read->rows[0].bytes, U1);
  EXPECT_EQ(r.read->rows[0].origin, ORIGIN_LOCAL);
  EXPECT_EQ(r.read->rows[1].bytes, U2);
  EXPECT_EQ(r.read->rows[1].origin, ORIGIN_REMOTE);
  EXPECT_LT(r.read->rows[0].seq, r.read->rows[1].seq);
  // The new log life starts just below the first row.
  EXPECT_EQ(r.read->folded_seq, r.read->rows[0].seq - 1);
  EXPECT_GT(r.read->epoch, 0);

  EXPECT_EQ(scalar("SELECT count(*) FROM doc_updates WHERE source = 'repair' AND doc_id = 'P'"), 2);
  EXPECT_EQ(scalar("SELECT count(DISTINCT at) FROM doc_updates"), 1);
  EXPECT_EQ(content("P"), SNAP);  // typing never rewrites the snapshot

  // Source falls back to "editor" when absent, empty or holding a character outside the allowed.
  for (auto* source : {"", "bad\x01"}) {
    append_ok("P", {Row{U3}}, {{"x-nuvel-source", source}});
  }
  append_ok("P", {Row{U3}});
  // The three are one row for the empty source, one for the source with a control character and
  // one sent without the header; the two "repair" rows stay out of the count.
  EXPECT_EQ(scalar("SELECT count(*) FROM doc_updates WHERE source = 'editor'"), 3);
}

TEST_F(UpdateLog, EmptyBodyOnContentCreatesTheLogRowOnly) {
  add_page("P", SNAP, 9);
  auto r = append_ok("P", {}, {{"x-nuvel-snapshot", "1"}});
  EXPECT_EQ(r.outcome, 0);
  EXPECT_EQ(r.rows, 0u);
  EXPECT_EQ(r.updated_at, 9);  // nothing written, no version raise
  ASSERT_TRUE(r.read);
  EXPECT_TRUE(r.read->rows.empty());
  EXPECT_EQ(scalar("SELECT count(*) FROM doc_log"), 1);
}

TEST_F(UpdateLog, VersionGrowsStrictlyEvenWhenTheClockIsBehind) {
  // The clock alone would give a smaller version than the stored one, so the next version is the
  // old one plus 1. The append of two rows then gives future + 2 and not future + 3: the raise is
  // per append, not per row.
  const std::int64_t future = now_ms() + 1000000000;
  add_page("P", SNAP, future);
  EXPECT_EQ(append_ok("P", {Row{U1}}).updated_at, future + 1);
  EXPECT_EQ(append_ok("P", {Row{U1}, Row{U2}}).updated_at, future + 2);
}

TEST_F(UpdateLog, MalformedRequestsFailBeforeTheStore) {
  add_page("P", SNAP, 0);
  // A row is an origin byte, a four-byte length with the low byte first, then the data. The body
  // 0, 1, 0, 0, 0, 7, 0, 0, 0, 0 is a whole one-byte row followed by four bytes, one short of the
  // next header; 1, 9, 0, 0, 0, 1 announces nine bytes and brings one. The calls run while the
  // array is built, so the loop below just compares their answers.
  struct Case {
    commands::TestAnswer answer;
    const char* error;
  } cases[] = {
      {commands::call_raw(app_, "update_log_append", encode_rows({Row{U1}})), "update_log_append needs x-nuvel-doc"},
      {commands::call_raw(app_, "update_log_append", {}, headers({{"x-nuvel-doc", ""}})),
       "update_log_append needs x-nuvel-doc"},
      {commands::call_raw(app_, "update_log_append", {}, headers({{"x-nuvel-doc", "P\x80"}})),
       "update_log_append needs x-nuvel-doc"},
      {commands::call(app_, "update_log_append", {{"doc", "P"}}, headers({{"x-nuvel-doc", "P"}})),
       "update_log_append takes its body as bytes"},
      {commands::call(app_, "update_log_append", nlohmann::json::array({0, 1, 0, 0, 0, 256}), headers({{"x-nuvel-doc", "P"}})),
       "update_log_append: a body that is not bytes"},
      {commands::call(app_, "update_log_append", nlohmann::json::array({0, 1.5}), headers({{"x-nuvel-doc", "P"}})),
       "update_log_append: a body that is not bytes"},
      {commands::call_raw(app_, "update_log_append", bytes({0, 1, 0, 0, 0, 7, 0, 0, 0, 0}), headers({{"x-nuvel-doc", "P"}})),
       "update_log: a truncated row header"},
      {commands::call_raw(app_, "update_log_append", bytes({2, 0, 0, 0, 0}), headers({{"x-nuvel-doc", "P"}})),
       "update_log: unknown origin 2"},
      {commands::call_raw(app_, "update_log_append", bytes({1, 9, 0, 0, 0, 1}), headers({{"x-nuvel-doc", "P"}})),
       "update_log: a truncated row"},
      {commands::call_raw(app_, "ydoc_read", {}), "ydoc_read needs x-nuvel-doc"},
      {commands::call_raw(app_, "update_log_fold", {}, headers({{"x-nuvel-epoch", "1"}})),
       "update_log_fold needs x-nuvel-doc"},
      {commands::call(app_, "update_log_fold", "text", headers({{"x-nuvel-doc", "P"}})),
       "update_log_fold takes its body as bytes"},
      {commands::call(app_, "update_log_fold", nlohmann::json::array({-1}), headers({{"x-nuvel-doc", "P"}})),
       "update_log_fold: a body that is not bytes"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(c.answer.answer.is_error());
    EXPECT_EQ(c.answer.answer.text, c.error);
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM doc_updates"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM doc_log"), 0);

  // A JSON array of bytes is a body like any other.
  auto a = commands::call(app_, "update_log_append", nlohmann::json::array({0, 1, 0, 0, 0, 255}), headers({{"x-nuvel-doc", "P"}}));
  ASSERT_FALSE(a.answer.is_error()) << a.answer.text;
  EXPECT_EQ(testing::decode_reply(a.answer.bytes).row_bytes, 1u);
}

class Fold : public LogStore {
 protected:
  // Takes the epoch and base from a read record the caller kept. Passing a read from before
  // another fold or an eviction sends exactly what an outdated client would.
  commands::TestAnswer fold(const std::string& id, const testing::DecodedRead& read_from, std::int64_t up_to,
                            const Bytes& body, std::initializer_list<std::pair<const char*, const char*>> extra = {}) {
    return fold_raw(id, std::to_string(read_from.epoch), std::to_string(read_from.folded_seq), std::to_string(up_to),
                    body, extra);
  }
  commands::TestAnswer fold_raw(const std::string& id, const std::string& epoch, const std::string& base,
                                const std::string& up_to, const Bytes& body,
                                std::initializer_list<std::pair<const char*, const char*>> extra = {}) {
    auto h = headers(extra);
    h.add("x-nuvel-doc", id);
    h.add("x-nuvel-epoch", epoch);
    h.add("x-nuvel-base", base);
    h.add("x-nuvel-up-to", up_to);
    return commands::call_raw(app_, "update_log_fold", body, h);
  }
};

TEST_F(Fold, FoldKeepsLaterRowsAndRefusesStaleReads) {
  add_page("P", SNAP, 0);
  append_ok("P", {Row{U1}, Row{U2}});
  auto before = read("P");
  ASSERT_EQ(before.rows.size(), 2u);
  append_ok("P", {Row{U3}});  // lands after the client's read

  const Bytes merged = bytes({9, 9});
  // Folding up to the second row removes the first two and leaves U3, which arrived after the
  // read. With rows 1, 2 and 3 on base 0 this gives base 2 and row 3. The merged bytes need not be
  // a real Yjs state, as the store does not decode them.
  auto f = fold("P", before, before.rows[1].seq, encode_fold_body(merged, std::nullopt));
  ASSERT_FALSE(f.answer.is_error()) << f.answer.text;
  EXPECT_EQ(f.answer.text, "true");

  auto after = read("P");
  EXPECT_EQ(after.snapshot, merged);
  ASSERT_EQ(after.rows.size(), 1u);
  EXPECT_EQ(after.rows[0].bytes, U3);
  EXPECT_EQ(after.folded_seq, before.rows[1].seq);
  EXPECT_EQ(after.epoch, before.epoch);
  EXPECT_EQ(scalar("SELECT folds FROM doc_log WHERE doc_id = 'P'"), 1);

  // The same fold again (stale base), a wrong epoch: refused, nothing changes.
  EXPECT_EQ(fold("P", before, before.rows[1].seq, encode_fold_body(SNAP, std::nullopt)).answer.text, "false");
  // The base comes from the current read and is right, which leaves the epoch as the single reason
  // for the refusal.
  auto wrong_epoch = after;
  wrong_epoch.epoch += 1;
  EXPECT_EQ(fold("P", wrong_epoch, after.rows[0].seq, encode_fold_body(SNAP, std::nullopt)).answer.text, "false");
  EXPECT_EQ(content("P"), merged);
  EXPECT_EQ(scalar("SELECT count(*) FROM doc_updates"), 1);

  // Epoch and base match here, so this is not a stale read: an up-to below the base is an error,
  // not an answer of false.
  auto back = fold("P", after, after.folded_seq - 1, encode_fold_body(SNAP, std::nullopt));
  EXPECT_EQ(back.answer.text, "update_log: a fold must not go backwards");
}

TEST_F(Fold, EvictionEndsTheLogLife) {
  add_page("P", SNAP, 0);
  append_ok("P", {Row{U1}});
  auto before = read("P");
  // Deleting the snapshot row is what evicts a page. A trigger on it clears the page's updates and
  // its log row along with it.
  sql("DELETE FROM doc_states WHERE doc_id = 'P'");
  EXPECT_EQ(scalar("SELECT count(*) FROM doc_updates"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM doc_log"), 0);

  sql("INSERT INTO doc_states (doc_id, crdt_state) VALUES ('P', x'0102')");
  // A fold prepared in the earlier life is refused, also after the page has content again.
  EXPECT_EQ(fold("P", before, before.rows[0].seq, encode_fold_body(SNAP, std::nullopt)).answer.text, "false");
  append_ok("P", {Row{U2}});
  auto next = read("P");
  // The epoch tells the two lives apart. Without a new one, a fold prepared before the eviction
  // could match the later log and overwrite its snapshot.
  EXPECT_NE(next.epoch, before.epoch);
  ASSERT_EQ(next.rows.size(), 1u);
  EXPECT_EQ(next.folded_seq, next.rows[0].seq - 1);
}

// The figures an append answers are kept as the log changes, never counted again.
TEST_F(Fold, FiguresFollowAppendsFoldsEvictionAndDeletion) {
  add_page("P", SNAP, 0);
  add_page("Q", SNAP, 0);
  // An append of no rows adds no update and answers the kept figures, which are then compared with
  // a fresh count over the table. The result reads rows/bytes, so 1/3 is one row of three bytes.
  auto figures = [&](const std::string& id) {
    auto r = append_ok(id, {});
    EXPECT_EQ(std::int64_t(r.rows), scalar("SELECT count(*) FROM doc_updates WHERE doc_id = '" + id + "'"));
    EXPECT_EQ(std::int64_t(r.row_bytes),
              scalar("SELECT coalesce(sum(length(update_bytes)), 0) FROM doc_updates WHERE doc_id = '" + id + "'"));
    return std::to_string(r.rows) + "/" + std::to_string(r.row_bytes);
  };
  append_ok("P", {Row{U1}, Row{U2}});
  append_ok("Q", {Row{U3}});
  auto r = append_ok("P", {Row{U3, ORIGIN_REMOTE}});
  EXPECT_EQ(r.rows, 3u);
  EXPECT_EQ(r.row_bytes, 6u);
  EXPECT_EQ(figures("Q"), "1/3");

  auto read_p = read("P");
  // Three rows of 1 + 2 + 3 bytes become 1/3: the fold takes two rows and three bytes off the kept
  // figures.
  ASSERT_EQ(fold("P", read_p, read_p.rows[1].seq, encode_fold_body(SNAP, std::nullopt)).answer.text, "true");
  EXPECT_EQ(figures("P"), "1/3");
  EXPECT_EQ(fold("P", read_p, read_p.rows[2].seq, encode_fold_body(SNAP, std::nullopt)).answer.text, "false");
  EXPECT_EQ(figures("P"), "1/3");

  sql("DELETE FROM doc_states WHERE doc_id = 'P'");
  sql("INSERT INTO doc_states (doc_id, crdt_state) VALUES ('P', x'0102')");
  EXPECT_EQ(figures("P"), "0/0");
  append_ok("P", {Row{U2}});
  EXPECT_EQ(figures("P"), "1/2");

  // A page made again under a deleted page's id starts with none.
  sql("DELETE FROM documents WHERE id = 'Q'");
  add_page("Q", SNAP, 0);
  EXPECT_EQ(figures("Q"), "0/0");
}

TEST_F(Fold, RefusedWhenTheContentIsGone) {
  add_page("P", SNAP, 0);
  append_ok("P", {Row{U1}});
  auto before = read("P");
  // The log row survives (as a log row of another writer might), but the content is gone.
  sql("DROP TRIGGER doc_updates_clear_on_evict");
  // With the trigger gone the log row stays and still matches the epoch and base sent. The missing
  // snapshot is then the one thing that can refuse the fold.
  sql("DELETE FROM doc_states WHERE doc_id = 'P'");
  EXPECT_EQ(fold("P", before, before.rows[0].seq, encode_fold_body(SNAP, std::nullopt)).answer.text, "false");
  EXPECT_EQ(scalar("SELECT folds FROM doc_log WHERE doc_id = 'P'"), 0);  // the guard's change rolled back
  EXPECT_EQ(scalar("SELECT count(*) FROM doc_updates"), 1);
}

TEST_F(Fold, SearchTextAndHeaders) {
  add_page("P", SNAP, 0);
  append_ok("P", {Row{U1}});
  auto r = read("P");
  // These three are valid together, and a case below replaces at most one of them, so the error
  // names the value it broke.
  const std::string epoch = std::to_string(r.epoch), base = std::to_string(r.folded_seq), up = std::to_string(r.rows[0].seq);
  Bytes with_text = encode_fold_body(SNAP, SearchText{"Straße", "strasse"});

  // Header numbers must be plain integers that fit 64 signed bits: 9223372036854775808 is one too
  // many, and a leading space, a fraction or an exponent is refused. The text version is looked up
  // before the fold version, so it is the one named when it is missing. A version of 0 gets past
  // the header check and is turned down inside the fold.
  struct Case {
    std::string epoch, base, up;
    std::vector<std::pair<const char*, const char*>> extra;
    const char* error;
  } cases[] = {
      {"1e3", base, up, {}, "update_log_fold needs x-nuvel-epoch"},
      {"", base, up, {}, "update_log_fold needs x-nuvel-epoch"},
      {"-", base, up, {}, "update_log_fold needs x-nuvel-epoch"},
      {"7.0", base, up, {}, "update_log_fold needs x-nuvel-epoch"},
      {epoch, "9223372036854775808", up, {}, "update_log_fold needs x-nuvel-base"},
      {epoch, base, " 1", {}, "update_log_fold needs x-nuvel-up-to"},
      {epoch, base, up, {{"x-nuvel-fold-v", "1"}}, "update_log_fold needs x-nuvel-text-v"},
      {epoch, base, up, {{"x-nuvel-text-v", "1"}, {"x-nuvel-fold-v", "x"}}, "update_log_fold needs x-nuvel-fold-v"},
      {epoch, base, up, {{"x-nuvel-text-v", "0"}, {"x-nuvel-fold-v", "1"}}, "search text version must be 1 or more, got 0"},
  };
  for (const auto& c : cases) {
    auto h = headers({});
    for (auto& [k, v] : c.extra) h.add(k, v);
    h.add("x-nuvel-doc", "P");
    h.add("x-nuvel-epoch", c.epoch);
    h.add("x-nuvel-base", c.base);
    h.add("x-nuvel-up-to", c.up);
    auto a = commands::call_raw(app_, "update_log_fold", with_text, h);
    EXPECT_EQ(a.answer.text, c.error) << c.epoch << " " << c.base << " " << c.up;
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM doc_updates"), 1);  // a failed fold changed nothing
  EXPECT_EQ(scalar("SELECT folds FROM doc_log"), 0);

  // Without search text the version headers are not read; "+N" is a valid integer.
  auto plain = fold_raw("P", "+" + epoch, base, up, encode_fold_body(SNAP, std::nullopt));
  EXPECT_EQ(plain.answer.text, "true");
  append_ok("P", {Row{U2}});
  r = read("P");
  auto texted = fold("P", r, r.rows[0].seq, with_text, {{"x-nuvel-text-v", "1"}, {"x-nuvel-fold-v", "2"}});
  EXPECT_EQ(texted.answer.text, "true");
  EXPECT_EQ(scalar("SELECT body_text = 'Straße' AND fold_body = 'strasse' AND body_text_v = 1 AND fold_body_v = 2 "
                   "FROM doc_texts WHERE doc_id = 'P'"),
            1);
}

TEST_F(UpdateLog, ReadAnswersEveryStatus) {
  add_page("N", std::nullopt, 4, nullptr);
  add_page("C", SNAP, 0);
  sql("UPDATE documents SET parent_id = 'N', icon = 'x', doc_order = NULL WHERE id = 'C'");
  append_ok("C", {Row{U1}});

  auto none = read("missing");
  EXPECT_EQ(none.status, 0);
  // The smallest 64-bit value stands for no creation time, which keeps a missing page apart from
  // one created at 0.
  EXPECT_EQ(none.created_at, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(none.meta.dump(), R"({"icon":null,"iconSymbol":null,"order":0.0,"parentId":null,"title":""})");
  EXPECT_FALSE(none.snapshot);

  auto no_content = read("N");
  EXPECT_EQ(no_content.status, 1);
  EXPECT_EQ(no_content.updated_at, 4);
  EXPECT_EQ(no_content.created_at, 1000);
  EXPECT_EQ(no_content.meta["title"], "Untitled");
  EXPECT_FALSE(no_content.snapshot);
  EXPECT_TRUE(no_content.rows.empty());

  auto c = read("C");
  EXPECT_EQ(c.status, 2);
  EXPECT_EQ(c.meta["parentId"], "N");
  EXPECT_EQ(c.meta["icon"], "x");
  EXPECT_EQ(c.meta["order"], 0.0);
  EXPECT_EQ(c.snapshot, SNAP);
  ASSERT_EQ(c.rows.size(), 1u);

  // The body of a read is ignored.
  auto a = commands::call_raw(app_, "ydoc_read", bytes({1, 2, 3}), headers({{"x-nuvel-doc", "C"}}));
  EXPECT_EQ(testing::decode_read(a.answer.bytes).rows.size(), 1u);
}

TEST_F(UpdateLog, HoldsCountAndNeedContent) {
  add_page("N", std::nullopt, 0);
  add_page("C", SNAP, 0);
  read("N", true);
  EXPECT_FALSE(is_held("N"));
  EXPECT_EQ(commands::call(app_, "doc_hold", {{"id", "N"}}).answer.text, "false");
  EXPECT_EQ(commands::call(app_, "doc_hold", {{"id", "missing"}}).answer.text, "false");
  EXPECT_FALSE(is_held("missing"));

  read("C", true);
  EXPECT_TRUE(is_held("C"));
  EXPECT_EQ(commands::call(app_, "doc_hold", {{"id", "C"}}).answer.text, "true");
  // One hold from the read and one from doc_hold make 2. The first release leaves 1, so the page
  // stays held until the second.
  EXPECT_EQ(hold_count("C"), 2u);
  EXPECT_EQ(commands::call(app_, "doc_release", {{"id", "C"}}).answer.text, "null");
  EXPECT_TRUE(is_held("C"));
  commands::call(app_, "doc_release", {{"id", "C"}});
  EXPECT_FALSE(is_held("C"));
  // Releasing a page that is not held changes nothing.
  commands::call(app_, "doc_release", {{"id", "C"}});
  EXPECT_EQ(hold_count("C"), 0u);
  read("C", false);
  EXPECT_FALSE(is_held("C"));
}

TEST_F(UpdateLog, LaunchPassRaisesSyncedPagesWithRows) {
  add_page("A", SNAP, 100);  // synced at its version, with rows: raised
  add_page("B", SNAP, 100);  // synced, no rows: left
  add_page("C", SNAP, 100);  // rows, never synced: left
  {
    auto db = ydoc_->db.lock_ignoring_poison();
    for (const char* id : {"A", "C"}) {
      AppendRequest req;
      req.doc_id = id;
      req.rows = {Row{U1}};
      ASSERT_TRUE(append_with(*db, req));
    }
  }
  // The appends raised the versions, so they are set back to 100. A and B then count as synced
  // because both of their numbers are equal, and C has no matching sync.
  sql("UPDATE documents SET updated_at = 100, cloud_synced_at = 100 WHERE id IN ('A', 'B')");
  sql("UPDATE documents SET updated_at = 100 WHERE id = 'C'");
  {
    // The schema procedure ends with the pass on every open.
    auto db = ydoc_->db.lock_ignoring_poison();
    ASSERT_TRUE(store::create_schema(*db));
  }
  EXPECT_GT(scalar("SELECT updated_at FROM documents WHERE id = 'A'"), 100);
  // B fails the condition for want of rows and C for want of a sync, so each half of it is tested
  // on its own.
  EXPECT_EQ(scalar("SELECT updated_at FROM documents WHERE id = 'B'"), 100);
  EXPECT_EQ(scalar("SELECT updated_at FROM documents WHERE id = 'C'"), 100);
}

TEST_F(UpdateLog, PoisonedStoreFailsEveryCommand) {
  add_page("P", SNAP, 0);
  ydoc_->db.lock_ignoring_poison().poison();
  for (auto* name : {"update_log_append", "update_log_fold", "ydoc_read"}) {
    // The headers and the fold body are well formed, since both are checked before the lock: a
    // missing header or an undecodable body would hide the error looked for.
    auto h = headers({{"x-nuvel-doc", "P"}, {"x-nuvel-epoch", "0"}, {"x-nuvel-base", "0"}, {"x-nuvel-up-to", "0"}});
    Bytes body = std::string_view(name) == "update_log_fold" ? encode_fold_body(SNAP, std::nullopt) : Bytes{};
    EXPECT_EQ(commands::call_raw(app_, name, body, h).answer.text, "poisoned lock: another task failed inside") << name;
  }
  for (auto* name : {"doc_hold", "doc_release"}) {
    EXPECT_EQ(commands::call(app_, name, {{"id", "P"}}).answer.text, "poisoned lock: another task failed inside");
  }
}

TEST_F(UpdateLog, AFailedWriteRollsTheWholeAppendBack) {
  add_page("P", SNAP, 7);
  append_ok("P", {Row{U1}}, {{"x-nuvel-outbox", "1"}});
  // The second row of the next batch fails: the first row, the version raise and the outbox rows go too.
  sql("CREATE TEMP TRIGGER refuse AFTER INSERT ON doc_updates WHEN length(NEW.update_bytes) = 3 "
      "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  const std::int64_t version = scalar("SELECT updated_at FROM documents WHERE id = 'P'");
  // U2 is 2 bytes long and goes in; U3 is 3 bytes long and sets off the trigger, so the failure
  // comes after part of the batch was written.
  auto a = append("P", {Row{U2}, Row{U3}}, {{"x-nuvel-outbox", "1"}});
  EXPECT_EQ(a.answer.text, "[unavailable] saving a document: refused by test");
  EXPECT_EQ(scalar("SELECT count(*) FROM doc_updates"), 1);
  EXPECT_EQ(scalar("SELECT count(*) FROM cloud_outbox"), 1);
  EXPECT_EQ(scalar("SELECT updated_at FROM documents WHERE id = 'P'"), version);
  // The connection is usable afterwards: no transaction was left open.
  append_ok("P", {Row{U2}});
  EXPECT_EQ(scalar("SELECT count(*) FROM doc_updates"), 2);
}

// Log numbers are handed out from blocks each connection reserves: whatever the order of two
// connections' appends, a failed append and a page's new life, every number is above all given
// before it, none is given twice, and a page's new life starts below its first row.
TEST(LogNumbers, RiseAcrossConnectionsFailuresAndNewLives) {
  auto dir = store::make_test_dir();
  ASSERT_TRUE(dir.ok());
  const std::vector<std::uint8_t> key(32, 9);
  auto one = store::Db::open(*dir + "/nuvel.db", key);
  ASSERT_TRUE(one.ok());
  ASSERT_TRUE(store::create_schema(*one).ok());
  auto two = store::Db::open(*dir + "/nuvel.db", key);
  ASSERT_TRUE(two.ok());
  ASSERT_TRUE(one->exec("INSERT INTO documents (id, updated_at) VALUES ('A', 1), ('B', 1), ('C', 1);"
                        "INSERT INTO doc_states (doc_id, crdt_state) VALUES ('A', x'01'), ('B', x'01')")
                  .ok());
  // A temporary trigger belongs to the connection that made it, so 3-byte rows are refused on the
  // first connection and not on the second.
  ASSERT_TRUE(one->exec("CREATE TEMP TRIGGER refuse AFTER INSERT ON doc_updates WHEN length(NEW.update_bytes) = 3 "
                        "BEGIN SELECT RAISE(ABORT, 'refused by test'); END")
                  .ok());
  std::vector<std::int64_t> given;
  // Appends one row and records the number it got, found as the highest on its page. A failed
  // append or a seed returns early: neither leaves a new row in doc_updates to look up.
  auto append = [&](store::Db& db, const char* page, const Bytes& update, bool first = false) {
    AppendRequest req;
    req.doc_id = page;
    req.first = first;
    req.outbox = true;
    req.rows = {Row{update, ORIGIN_LOCAL}};
    auto r = append_with(db, req);
    if (!r || first) return r.ok();
    auto last = db.prepare("SELECT max(seq) FROM doc_updates WHERE doc_id = ?1");
    last->bind(1, page);
    EXPECT_TRUE(*last->step());
    given.push_back(last->int64(0));
    return true;
  };
  struct Step {
    store::Db* db;
    const char* page;
    Bytes update;
    bool ok = true;
  };
  // The connections take turns on both pages, and the fifth step is the refused one: it records no
  // number, so six are given after the seven steps.
  for (const Step& s : {Step{&*one, "A", U1}, Step{&*one, "B", U1}, Step{&*two, "A", U1}, Step{&*one, "B", U2},
                        Step{&*one, "A", U3, false}, Step{&*one, "A", U1}, Step{&*two, "B", U1}}) {
    EXPECT_EQ(append(*s.db, s.page, s.update), s.ok) << s.page << " " << given.size();
  }
  // A new life while the other connection holds a block: its next row still lands above the start.
  ASSERT_TRUE(append(*one, "C", SNAP, true));
  ASSERT_TRUE(append(*two, "C", U1));
  ASSERT_TRUE(append(*one, "A", U2));
  // The numbers are in the order of the calls, whichever page or connection they came from. They
  // must rise but may leave gaps, as numbers of a reserved block can go unused.
  for (std::size_t i = 1; i < given.size(); ++i) EXPECT_GT(given[i], given[i - 1]) << i;
  {
    auto distinct = one->prepare("SELECT count(*) = count(DISTINCT seq) FROM doc_updates");
    ASSERT_TRUE(*distinct->step());
    EXPECT_EQ(distinct->int64(0), 1);
  }
  auto read = read_doc(*two, "C");
  ASSERT_TRUE(read.ok());
  ASSERT_EQ(read->rows.size(), 1u);
  // Below is enough here: with blocks reserved by two connections, the start need not be exactly
  // one less than the first row.
  EXPECT_LT(read->folded_seq, read->rows[0].seq);
  // The fold is checked against the log's own base, so it must be accepted however far that base
  // lies below the first row.
  auto folded = fold(*two, "C", read->epoch, read->folded_seq, read->rows[0].seq, SNAP, std::nullopt);
  ASSERT_TRUE(folded.ok()) << folded.error_text();
  EXPECT_TRUE(*folded);
}

}  // namespace
}  // namespace nuvel::update_log
