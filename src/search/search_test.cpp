/*
 * Checks the search functions directly on an in-memory store with the real schema, without the
 * command channel. Small fixtures pin worked examples of matching, flags, excerpts and stale
 * folds; larger sets of pages compare search_pages and ranked_rows with plain SQL statements over
 * the same index. The remaining tests follow a page's text and folds as they are written, go stale
 * and are rebuilt. Helpers turn answers into short strings, so that a failed comparison shows the
 * whole result. Some tests put in a temporary trigger that refuses one row, to prove that a batch
 * is undone as a whole.
 */
#include "search/search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "store/schema.hpp"

namespace nuvel::search {
namespace {

using store::Db;

// The store's whole schema on an in-memory connection: no disk syncs, so the tests stay fast.
Db schema_store() {
  // Each call opens a database of its own, so tests share no rows and a test may open several.
  auto db = Db::open_plain(":memory:");
  EXPECT_TRUE(db.ok());
  auto st = store::create_schema(*db);
  EXPECT_TRUE(st.ok()) << st.error_text();
  return std::move(db).value();
}

// A null title, body or icon is stored as SQL null, which differs from an empty string. The
// pointers are only borrowed while add() runs, so the c_str() of a temporary in the same call is
// good enough.
struct Page {
  const char* id;
  const char* title;
  const char* body;
  const char* workspace = "w1";
  bool trashed = false;
  const char* icon = nullptr;
};

// Inserts the page first, because the next statement updates a doc_texts row that the schema makes
// along with it. The page gets no fold, so the index holds its raw title and text until a test
// sets one.
void add(Db& db, const Page& p) {
  auto st = db.prepare(
      "INSERT INTO documents (id, workspace_id, title, icon, deleted_at) VALUES (?1, ?2, ?3, ?4, ?6)");
  ASSERT_TRUE(st.ok()) << st.error_text();
  st->bind(1, p.id).bind(2, p.workspace);
  p.title ? st->bind(3, p.title) : st->bind_null(3);
  p.icon ? st->bind(4, p.icon) : st->bind_null(4);
  // The searches ask only whether deleted_at is null, so any number marks the page as trashed.
  p.trashed ? st->bind(6, std::int64_t(1)) : st->bind_null(6);
  ASSERT_TRUE(st->run().ok());
  // Version 1 marks the text as current even when it is null, so the page is not due for a text
  // rebuild at version 1.
  auto text = db.prepare("UPDATE doc_texts SET body_text = ?2, body_text_v = 1 WHERE doc_id = ?1");
  ASSERT_TRUE(text.ok()) << text.error_text();
  p.body ? text->bind(2, p.body) : text->bind_null(2);
  ASSERT_TRUE(text->bind(1, p.id).run().ok());
  // The state row stands for content on this machine, which the list of pending texts asks for.
  auto state = db.prepare("INSERT INTO doc_states (doc_id, crdt_state) VALUES (?1, x'00')");
  ASSERT_TRUE(state.ok() && state->bind(1, p.id).run().ok());
}

void exec(Db& db, const char* sql) {
  auto st = db.exec(sql);
  ASSERT_TRUE(st.ok()) << st.error_text();
}

// Expects at least one row and reads its first column as text, so a stored number 1 comes back as
// "1" and SQL null as nullopt.
std::optional<std::string> column(Db& db, const std::string& sql) {
  auto st = db.prepare(sql);
  EXPECT_TRUE(st.ok()) << st.error_text();
  auto row = st->step();
  EXPECT_TRUE(row.ok() && *row);
  return st->opt_text(0);
}

// "id:TB" per hit: T when the title matched, B when the body did.
std::string hits_text(const SearchAnswer& a) {
  // Keeps the order of the hits, so a comparison checks the ranking as well as the flags.
  std::string out;
  for (const auto& h : a.hits) {
    if (!out.empty()) out += " ";
    out += h.id + ":" + (h.title_match ? "T" : "") + (h.body_match ? "B" : "");
  }
  return out;
}

// Sorts its own copy first, so a comparison made with it checks which ids are there, not their
// order.
std::string ids_text(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end());
  std::string out;
  for (const auto& id : ids) out += (out.empty() ? "" : " ") + id;
  return out;
}

// Each page is there for a case: p04 has no title, p05 no text, p07 is trashed and p08 lies in
// another workspace, both with words that would match. No page has a fold, so at fold version 1
// every live page with a title is stale.
class SearchStore : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const Page& p : {
             Page{"p01", "Menu plan", "Weekly menu\nbuy bread"},
             Page{"p02", "Groceries", "menu for the week and a plan"},
             Page{"p03", "Planning", "order of things"},
             Page{"p04", nullptr, "Menus galore"},
             Page{"p05", "Café notes", nullptr},
             Page{"p06", "say \"hi\" twice", "x"},
             Page{"p07", "Menu in the trash", "menu", "w1", true},
             Page{"p08", "Menu elsewhere", "menu", "w2"},
             Page{"p09", "کتاب فارسی", "متن نمونه"},
             Page{"p10", "Herd", "zebra zebra zebra"},
             Page{"p11", "Savanna", "a zebra and many other animals that live in the long grass of the plains"},
         })
      add(db, p);
  }
  // The initializer runs before SetUp, so the schema is there when the pages are added.
  Db db = schema_store();
};

TEST_F(SearchStore, FullTextSearchAnswersTheWorkedExamples) {
  // In the first case p01 has both words in its title, hence T, and B because a single term in the
  // text is enough for that flag. For "m", p01 leads by its title; then come p04, p02 and p11,
  // whose matching words are "Menus", "menu" and "many" in ever longer texts. "OR" finds "order"
  // in p03 by prefix, which shows that it is not read as an operator.
  struct Case {
    const char* name;
    TermGroups query;
    const char* hits;  // in rank order
  } cases[] = {
      {"two groups, each in title or text", {{{"menu"}, {"Menu"}}, {{"plan"}}}, "p01:TB p02:B"},
      {"prefix of a word", {{{"groc"}}}, "p02:T"},
      {"title matches first", {{{"m"}}}, "p01:TB p04:B p02:B p11:B"},
      {"diacritics removed", {{{"cafe"}}}, "p05:T"},
      {"a quote inside a term", {{{"\"hi"}}}, "p06:T"},
      {"an operator word is a plain term", {{{"OR"}}}, "p03:B"},
      {"Persian prefix", {{{"کتا"}}}, "p09:T"},
      {"bm25: dense text ranks first", {{{"zeb"}}}, "p10:B p11:B"},
      {"trashed and other workspaces never answered", {{{"trash"}, {"elsewhere"}}}, ""},
      {"terms of one alternative all needed", {{{"menu", "bread"}}}, "p01:B"},
      {"punctuation only", {{{"?!"}}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = search_pages(db, "w1", c.query, 1);
    ASSERT_TRUE(a.ok()) << a.error_text();
    EXPECT_EQ(hits_text(*a), c.hits);
  }
  // A number that is no digit is a word of the index, and a term of the query.
  add(db, Page{"p12", "Cake", "½ cup sugar"});
  EXPECT_EQ(hits_text(*search_pages(db, "w1", {{{"½"}}}, 1)), "p12:B");
}

TEST_F(SearchStore, HitCarriesRawTextUntitledAndIcons) {
  exec(db, "UPDATE documents SET icon = '🍞', icon_symbol = NULL WHERE id = 'p01'");
  // The longer word leaves out p01 and p02, which have only "menu". The one hit has a null title
  // and so shows "Untitled".
  auto a = search_pages(db, "w1", {{{"menus"}}}, 1);
  ASSERT_TRUE(a.ok());
  ASSERT_EQ(a->hits.size(), 1u);
  EXPECT_EQ(a->hits[0].title, "Untitled");
  EXPECT_EQ(a->hits[0].body_text, "Menus galore");

  a = search_pages(db, "w1", {{{"cafe"}}}, 1);
  ASSERT_TRUE(a.ok());
  // The text of p05 is null, and the hit carries an empty string in its place.
  EXPECT_EQ(a->hits[0].body_text, "");

  a = search_pages(db, "w1", {{{"bread"}}}, 1);
  ASSERT_TRUE(a.ok());
  // The icon set above and the missing symbol both appear, so an absent value is written as null
  // and its key is kept.
  EXPECT_EQ(a->hits[0].to_json().dump(),
            R"({"id":"p01","title":"Menu plan","icon":"🍞","iconSymbol":null,"titleMatch":false,"bodyMatch":true,)"
            R"("bodyText":"Weekly menu\nbuy bread","textBefore":false,"textAfter":false})");
}

// For "m" the text matches p04, p02 and p11 drop out. The B flag is still worked out for p01,
// since the mode limits which pages are answered and not what is said of them. "zeb" stands in no
// title and so finds nothing.
TEST_F(SearchStore, TitlesOnlyAnswersTitleMatchesInRankOrder) {
  auto a = search_pages(db, "w1", {{{"m"}}}, 1, true);
  ASSERT_TRUE(a.ok()) << a.error_text();
  EXPECT_EQ(hits_text(*a), "p01:TB");
  a = search_pages(db, "w1", {{{"zeb"}}}, 1, true);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(hits_text(*a), "");
}

// Both ends are included, and an empty range gives an empty string. When the count starts at 1,
// word wN has N-1 words before it, which makes the ends of an excerpt easy to work out.
std::string numbered_words(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += (out.empty() ? "w" : " w") + std::to_string(i);
  return out;
}

// Of the 120 pages, 40 have "lamp" in the title. With a limit of 50 they must fill places 0 to 39
// and leave ten for the other 80 pages.
TEST(SearchBounds, AnswerHoldsTheBestHitsTitlesFirst) {
  Db db = schema_store();
  // Every page's text matches; every third page's title does too.
  for (int i = 0; i < 120; ++i) {
    std::string id = "p" + std::to_string(1000 + i);
    std::string title = i % 3 == 0 ? "lamp " + std::to_string(i) : "page " + std::to_string(i);
    add(db, Page{id.c_str(), title.c_str(), i % 2 ? "a lamp" : "lamp lamp lamp"});
  }
  auto a = search_pages(db, "w1", {{{"lamp"}}}, 1, false, 50);
  ASSERT_TRUE(a.ok()) << a.error_text();
  ASSERT_EQ(a->hits.size(), 50u);
  for (std::size_t i = 0; i < 40; ++i) EXPECT_TRUE(a->hits[i].title_match) << i;
  for (std::size_t i = 40; i < 50; ++i) EXPECT_FALSE(a->hits[i].title_match) << i;
  // Denser text ranks first among the rest.
  EXPECT_EQ(a->hits[40].body_text, "lamp lamp lamp");
}

// Excerpts reach 30 words to each side of the first match, so a match at w200 must run from w170
// to w230. The texts vary what may upset the counting of words: marks, accents, mixed scripts,
// joined forms and one enormous word.
TEST(SearchBounds, HitCarriesThePieceAroundItsFirstMatch) {
  Db db = schema_store();
  std::string long_text = numbered_words(1, 400);
  std::string persian;
  for (int i = 0; i < 2000; ++i) persian += "کتاب";  // one word far longer than the bound
  // Several pages share words, so a query here can hit more than the page its case is about; the
  // check later picks the hit by its id.
  add(db, Page{"late", "late", long_text.c_str()});
  add(db, Page{"early", "early", numbered_words(1, 20).c_str()});
  add(db, Page{"titled", "w300 title", long_text.c_str()});
  add(db, Page{"wide", "wide", (persian + " w300").c_str()});
  // A term of two tokens, and a term whose alternative does not match as a whole.
  add(db, Page{"dash", "dash", (numbered_words(1, 100) + " e-mail " + numbered_words(101, 400)).c_str()});
  add(db, Page{"part", "qq", (numbered_words(1, 150) + " cd " + numbered_words(151, 400)).c_str()});
  // Marks and emoji between words are no words of the index; a word of two scripts is two of its
  // tokens; Persian words typed apart or with a ZWNJ are found in the fold's line of joined forms.
  std::string checks, scripts, scripts_fold;
  for (int i = 1; i <= 400; ++i) {
    std::string w = "w" + std::to_string(i);
    // The mark stands before each word and an emoji follows every fiftieth. Counting either as a
    // word would move both ends of the excerpt away from w170 and w230.
    checks += (i > 1 ? " ✓ " : "✓ ") + w + (i % 50 ? "" : " 🙂");
    scripts += (i > 1 ? " " : "") + w + "کتاب";
    scripts_fold += (i > 1 ? " " : "") + w + " کتاب";
  }
  add(db, Page{"checks", "checks", checks.c_str()});
  // Plain words, then words with an accent inside them.
  std::string accents = numbered_words(1, 100);
  for (int i = 101; i <= 400; ++i) accents += " w" + std::to_string(i) + "é";
  add(db, Page{"accents", "accents", accents.c_str()});
  add(db, Page{"scripts", "scripts", scripts.c_str()});
  std::string joins =
      numbered_words(1, 50) + " خانه\u200cها " + numbered_words(51, 100) + " من می روم " + numbered_words(101, 200);
  add(db, Page{"joins", "joins", joins.c_str()});
  // Writes the fold and its version directly, without the check of the raw text that write_folds
  // makes. The raw text stays as it was, so the index and the excerpt now read different strings.
  auto set_fold = [&](const char* id, const std::string& fold) {
    auto st = db.prepare("UPDATE doc_texts SET fold_body = ?2, fold_body_v = 1 WHERE doc_id = ?1");
    ASSERT_TRUE(st.ok() && st->bind(1, id).bind(2, fold).run().ok());
  };
  set_fold("scripts", scripts_fold);
  // The last line of this fold holds the joined forms, which stand nowhere else in it. A match
  // there lies after the last word of the page, so the excerpt must be led back to the place where
  // the words were typed.
  set_fold("joins", numbered_words(1, 50) + " خانه ها " + numbered_words(51, 100) + " من می روم " +
                        numbered_words(101, 200) + "\nخانهها میروم");

  // `text` gives the first and the last word of the expected piece. "titled" matches by title
  // alone and so shows its head: the first word and 30 more, w1 to w31. "joins" counts the word
  // with the ZWNJ as one, with w21 to w50 before it and w51 to w80 after. For the pair typed
  // apart, the piece is built around the first of the two words.
  struct Case {
    const char* id;
    TermGroups query;
    const char* text;
    bool before, after;
  } cases[] = {
      {"late", {{{"w200"}}}, "w170 … w230", true, true},
      {"early", {{{"w3"}}}, "w1 … w20", false, false},
      {"titled", {{{"title"}}}, "w1 … w31", false, true},
      {"dash", {{{"e-mail"}}}, "w71 … w129", true, true},
      {"part", {{{"xy", "cd"}, {"qq"}}}, "w121 … w180", true, true},
      {"checks", {{{"w200"}}}, "w170 … w230", true, true},
      {"accents", {{{"w90"}}}, "w60 … w120é", true, true},
      {"accents", {{{"w101"}}}, "w71 … w131é", true, true},
      {"accents", {{{"w200"}}}, "w170é … w230é", true, true},
      {"scripts", {{{"w200"}}}, "w170کتاب … w230کتاب", true, true},
      {"joins", {{{"خانهها"}}}, "w21 … w80", true, true},
      {"joins", {{{"میروم"}}}, "w72 … w129", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto a = search_pages(db, "w1", c.query, 1);
    ASSERT_TRUE(a.ok()) << a.error_text();
    // Other pages may match the same query, so the position of the hit is not relied on.
    auto hit = std::find_if(a->hits.begin(), a->hits.end(), [&](const SearchHit& h) { return h.id == c.id; });
    ASSERT_NE(hit, a->hits.end());
    std::string text = c.text;
    auto dots = text.find(" … ");
    // The separator is five bytes long in UTF-8: two spaces and an ellipsis of three bytes.
    std::string first = text.substr(0, dots), last = text.substr(dots + 5);
    // The space is part of the comparison, so that "w1" is not taken for the beginning of "w17".
    EXPECT_EQ(hit->body_text.substr(0, first.size() + 1), first + " ");
    EXPECT_EQ(hit->body_text.substr(hit->body_text.size() - last.size() - 1), " " + last);
    EXPECT_EQ(hit->text_before, c.before);
    EXPECT_EQ(hit->text_after, c.after);
  }

  auto a = search_pages(db, "w1", {{{"w300"}}}, 1);
  ASSERT_TRUE(a.ok());
  auto wide = std::find_if(a->hits.begin(), a->hits.end(), [](const SearchHit& h) { return h.id == "wide"; });
  ASSERT_NE(wide, a->hits.end());
  // The long word is 2000 times 8 bytes, 16000 in all, so the word count alone would let it
  // through. The byte bound must cut it and still keep the match at the end.
  EXPECT_LE(wide->body_text.size(), EXCERPT_MAX_BYTES);
  EXPECT_EQ(wide->body_text.substr(wide->body_text.size() - 5), " w300");
  // A byte whose top two bits are 10 continues a UTF-8 character. Finding one at the start would
  // mean that the cut went through a letter.
  EXPECT_NE(static_cast<unsigned char>(wide->body_text[0]) & 0xC0, 0x80);  // whole characters only
}

// The hits as the plain ranked statement over the whole query gives them: every live match in rank
// order, whether the whole query matches the title alone, whether any one term is in the body; then
// title matches first, cut to `limit`.
std::string reference_hits(Db& db, const TermGroups& query, std::size_t limit, bool titles_only) {
  // The outer MATCH selects and ranks; the two inner ones set only the flags. The workspace and
  // the trash are tested after the index has matched, so pages left out still count in the index's
  // statistics.
  auto st = db.prepare(R"(SELECT d.id,
               f.rowid IN (SELECT rowid FROM documents_fts WHERE documents_fts MATCH ?3),
               f.rowid IN (SELECT rowid FROM documents_fts WHERE documents_fts MATCH ?4)
             FROM documents_fts f
             JOIN documents d ON d.rowid = f.rowid
             WHERE documents_fts MATCH ?1 AND d.workspace_id = ?2 AND d.deleted_at IS NULL
             ORDER BY rank)");
  EXPECT_TRUE(st.ok()) << st.error_text();
  std::string match = fts_match_query(query);
  // The title flag asks the whole query of the title column, while the text flag asks for any one
  // word in the text column. A page can thus be a hit with B although its text alone would not
  // satisfy the query.
  st->bind(1, match)
      .bind(2, "w1")
      .bind(3, "title : (" + match + ")")
      .bind(4, "body_text : (" + fts_any_word_query(query) + ")");
  std::vector<std::string> titles, rest;
  while (*st->step()) {
    std::string hit = st->text(0) + ":" + (st->int64(1) ? "T" : "") + (st->int64(2) ? "B" : "");
    (st->int64(1) ? titles : rest).push_back(hit);
  }
  if (!titles_only) titles.insert(titles.end(), rest.begin(), rest.end());
  // Taking the smaller of the two sizes means that resize only shortens the list and adds no empty
  // entries.
  titles.resize(std::min(titles.size(), limit));
  std::string out;
  for (const auto& h : titles) out += (out.empty() ? "" : " ") + h;
  return out;
}

// Compares the hits and their flags with the reference for each query, in both modes and at three
// limits. Limits 3 and 1 cut inside the title matches of the "lamp" query, where a cut made before
// the titles are moved ahead would show.
TEST(SearchBounds, HitsAreTheRankedStatementsTitlesFirst) {
  Db db = schema_store();
  // x1 and x2 are dense with "lamp" but trashed or in another workspace, so they would take top
  // places if they were not left out. q1 and c1 are for queries whose parts are spread over title
  // and text.
  for (const Page& p : {
           Page{"t1", "Lamp", "a lamp"},
           Page{"t2", "lamp lamp shade", "lamp lamp lamp lamp lamp"},
           Page{"t3", "Old lamp", "nothing here"},
           Page{"t4", "Lamp post", nullptr},
           Page{"x1", "Lamp in the trash", "lamp lamp lamp lamp lamp lamp", "w1", true},
           Page{"x2", "Lamp elsewhere", "lamp lamp lamp lamp lamp lamp", "w2"},
           Page{"b1", "Shed", "lamp oil and a lamp wick"},
           Page{"b2", "Garage", "the lamp"},
           Page{"m1", "E-mail rules", "write an e-mail, then wait"},
           Page{"m2", "Mail", "e mail or email"},
           Page{"q1", "qq notes", "aa cd bb"},
           Page{"c1", "Café", "Crème brûlée at the café"},
           Page{"f1", "Untouched", "ignored raw text"},
           Page{"p1", "کتابخانه", "کتاب خوب"},
       })
    add(db, p);
  // The index holds the fold where there is one.
  exec(db, "UPDATE doc_texts SET fold_body = 'lamp light', fold_body_v = 1 WHERE doc_id = 'f1'");

  // The last case mixes terms without a word character into the groups: "?!" and "--" drop out as
  // whole alternatives, and "…" leaves "shade" alone in its own.
  struct Case {
    const char* name;
    TermGroups query;
  } cases[] = {
      {"one word in titles and texts", {{{"lamp"}}}},
      {"one letter", {{{"l"}}}},
      {"a term of two tokens", {{{"e-mail"}}}},
      {"an alternative of two terms", {{{"e", "mail"}, {"email"}}}},
      {"an alternative that matches only in part", {{{"xy", "cd"}, {"qq"}}}},
      {"two groups, one in the title", {{{"cafe"}}, {{"creme"}}}},
      {"Persian prefix", {{{"کتاب"}}}},
      {"unusable terms dropped from the shape", {{{"?!"}, {"lamp"}}, {{"…", "shade"}, {"--"}}}},
  };
  for (const auto& c : cases)
    for (bool titles_only : {false, true})
      for (std::int64_t limit : {50, 3, 1}) {
        SCOPED_TRACE(std::string(c.name) + (titles_only ? ", titles only" : "") + ", limit " + std::to_string(limit));
        auto a = search_pages(db, "w1", c.query, 1, titles_only, limit);
        ASSERT_TRUE(a.ok()) << a.error_text();
        EXPECT_EQ(hits_text(*a), reference_hits(db, c.query, std::size_t(limit), titles_only));
      }
  // The cases above do reach what they are about.
  EXPECT_EQ(hits_text(*search_pages(db, "w1", {{{"xy", "cd"}, {"qq"}}}, 1)), "q1:TB");
  // The title has "cafe" but not "creme", so it does not satisfy both groups by itself and T stays
  // off.
  EXPECT_EQ(hits_text(*search_pages(db, "w1", {{{"cafe"}}, {{"creme"}}}, 1)), "c1:B");
  // "light" stands only in the fold of f1, so finding the page proves that the index reads the
  // fold and not the raw text.
  EXPECT_EQ(hits_text(*search_pages(db, "w1", {{{"light"}}}, 1)), "f1:B");
}

// The index's own ranking of the live matches, titles first, cut to `limit`: rowid, bm25, title match.
std::vector<RankedRow> reference_ranks(Db& db, const TermGroups& query, std::size_t limit, bool titles_only) {
  // Unlike reference_hits this also returns the score, and it breaks ties by rowid so that equal
  // pages have one right order. The better bm25 is the smaller number, which is why the ascending
  // order puts the best first.
  auto st = db.prepare(R"(SELECT f.rowid, bm25(documents_fts),
               f.rowid IN (SELECT rowid FROM documents_fts WHERE documents_fts MATCH ?3)
             FROM documents_fts f
             JOIN documents d ON d.rowid = f.rowid
             WHERE documents_fts MATCH ?1 AND d.workspace_id = ?2 AND d.deleted_at IS NULL
             ORDER BY rank, f.rowid)");
  EXPECT_TRUE(st.ok()) << st.error_text();
  std::string match = fts_match_query(query);
  st->bind(1, match).bind(2, "w1").bind(3, "title : (" + match + ")");
  std::vector<RankedRow> titles, rest;
  while (*st->step()) (st->int64(2) ? titles : rest).push_back({st->int64(0), st->real(1), st->int64(2) != 0});
  if (!titles_only) titles.insert(titles.end(), rest.begin(), rest.end());
  titles.resize(std::min(titles.size(), limit));
  return titles;
}

// Compares rows, scores and title flags with the index's own ranking over 300 generated pages.
// Trashed, foreign and deleted pages are mixed in because the scores depend on the whole index,
// while the answer holds live pages of one workspace.
TEST(SearchRanks, EqualTheIndexsOwnBm25) {
  // Pages of mixed scripts and lengths; dense and short pages in the Trash, in another workspace
  // and deleted, so that the best rows are often not live.
  const char* words[] = {"lamp", "lantern",  "light", "e-mail", "email", "mail", "café",  "Crème",
                         "کتاب", "کتابخانه", "دانش",  "خانه",   "la",    "l",    "shade", "oil"};
  // A fixed seed, with the numbers reduced by a plain remainder instead of a library distribution,
  // gives the same pages on each run and platform.
  std::mt19937 rng(7);
  // Mostly filler, so that each term is in fewer than half the pages and its idf counts; the pages
  // that are not live are dense with terms, so that they rank among the best.
  auto text = [&](std::size_t n, bool dense = false) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
      // The list has 16 words, so a draw out of 96 takes one of them one time in six and otherwise
      // a filler from f16 to f95. A dense text draws from the list alone.
      auto pick = rng() % (dense ? std::size(words) : 96);
      out += (i ? " " : "") + (pick < std::size(words) ? std::string(words[pick]) : "f" + std::to_string(pick));
    }
    return out;
  };
  Db db = schema_store();
  for (int i = 0; i < 300; ++i) {
    bool trashed = i % 7 == 3, elsewhere = i % 13 == 4;
    // A title has 1 to 4 words and a text 0 to 59, so empty texts occur too. The title is made
    // before the text; changing that order would change every page after it.
    std::string id = "p" + std::to_string(1000 + i), title = text(1 + rng() % 4, trashed || elsewhere),
                body = text(rng() % 60, trashed || elsewhere);
    add(db, Page{id.c_str(), title.c_str(), i % 11 == 5 ? nullptr : body.c_str(), elsewhere ? "w2" : "w1", trashed});
  }
  // Removes pages that were already indexed, which leaves gaps in the rowids and changes the
  // totals that the scores are worked out from.
  exec(db, "DELETE FROM documents WHERE rowid % 17 = 2");

  // The queries go from one letter to several groups. The later ones repeat a term in another case
  // or group, where a score that counts it once too often or too seldom would differ from the
  // index's own.
  const TermGroups queries[] = {
      {{{"l"}}},
      {{{"lamp"}}},
      {{{"la"}}, {{"sha"}}},
      {{{"e-mail"}}},
      {{{"e", "mail"}, {"email"}}},
      {{{"cafe"}, {"creme"}}, {{"oil"}}},
      {{{"کتاب"}}},
      {{{"ک"}}},
      {{{"دانش"}}, {{"خانه"}}},
      // Terms the index reads alike: a word with its fold, and the same word in two groups.
      {{{"Lamp"}, {"lamp"}}},
      {{{"café"}, {"cafe"}}, {{"LA"}, {"la"}}},
      {{{"lamp"}}, {{"LAMP"}}},
      {{{"L"}, {"l"}, {"la"}}},
      {{{"la"}, {"lamp"}}, {{"LA"}, {"oil"}}, {{"oil"}, {"la"}}},
  };
  for (const auto& query : queries)
    for (bool titles_only : {false, true})
      for (std::int64_t limit : {std::int64_t(50), std::int64_t(7), std::int64_t(1), INT64_MAX}) {
        // The largest limit stands for no cut at all; it must not overflow when a caller adds to
        // it or sizes a list by it.
        SCOPED_TRACE(fts_match_query(query) + (titles_only ? ", titles only" : "") + ", limit " +
                     std::to_string(limit));
        auto got = ranked_rows(db, "w1", query, titles_only, limit);
        ASSERT_TRUE(got.ok()) << got.error_text();
        auto want = reference_ranks(db, query, std::size_t(limit), titles_only);
        ASSERT_EQ(got->size(), want.size());
        // A query that finds nothing would compare two empty lists and prove nothing. With titles
        // only, an empty answer is allowed.
        if (!titles_only) {
          ASSERT_FALSE(want.empty());
        }
        // Rows and flags must be equal in every place; only the score may differ, by rounding. The
        // tolerance is a billionth of the score, or a billionth outright for scores smaller than
        // 1.
        for (std::size_t i = 0; i < want.size(); ++i) {
          EXPECT_EQ((*got)[i].rowid, want[i].rowid) << i;
          EXPECT_NEAR((*got)[i].rank, want[i].rank, 1e-9 * std::max(1.0, std::abs(want[i].rank))) << i;
          EXPECT_EQ((*got)[i].title_match, want[i].title_match) << i;
        }
      }

  // A late page one token shorter than many equal ones before it, its match its last word: it is
  // exactly as long as its matches tell, and ranks first.
  Db equal = schema_store();
  // The text has 20 tokens. The 80 pages titled "shade" have 21 each and tie with one another;
  // "late" has no title and only 20, so it is slightly better although it was added last.
  std::string body = numbered_words(1, 19) + " lamp";
  for (int i = 0; i < 80; ++i) add(equal, Page{("e" + std::to_string(100 + i)).c_str(), "shade", body.c_str()});
  add(equal, Page{"late", nullptr, body.c_str()});
  // At limit 1 the answer is that last page alone, so a search that stops once it has enough equal
  // rows would miss it.
  for (std::int64_t limit : {50, 1}) {
    auto got = ranked_rows(equal, "w1", {{{"lamp"}}}, false, limit);
    ASSERT_TRUE(got.ok()) << got.error_text();
    auto want = reference_ranks(equal, {{{"lamp"}}}, std::size_t(limit), false);
    ASSERT_EQ(got->size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ((*got)[i].rowid, want[i].rowid) << i;
  }
}

// The direct writer must give the same bytes as the JSON library. The hits cover what could set
// them apart: escapes, control characters, absent icons and broken UTF-8.
TEST(SearchAnswerText, WritesWhatTheJsonLibraryWrites) {
  SearchHit plain{"p1", "Menu", std::nullopt, std::nullopt, true, false, "", false, false};
  SearchHit marks{"p2", "say \"hi\" \\ back\tslash",         "🍞",  "star", false,
                  true, "line\nbreak\r\b\f\x01\x1f\x7f end", true, true};
  SearchHit persian{"p3", "کتاب", std::nullopt, "book", false, true, "متن نمونه\u200cها", false, true};
  // \xC0\x80 is an overlong form, and \xE2\x82 is a three-byte character that lacks its last byte.
  // The number of replacement characters for each must match the library's.
  SearchHit broken{"p4", "bad \xC0\x80 overlong", std::nullopt, std::nullopt, false,
                   true, "cut \xE2\x82",          false,        false};
  // These bytes have the shape of UTF-8 but name a surrogate and a value above U+10FFFF; \xF5
  // cannot begin a character at all.
  SearchHit surrogate{"p5",  "\xED\xA0\x80",          std::nullopt, std::nullopt, false,
                      false, "\xF4\x90\x80\x80 \xF5", false,        false};
  FoldDue stale{"p6", "Old \"title\"", std::nullopt};
  FoldDue untitled{"p7", std::nullopt, std::nullopt};
  const SearchAnswer cases[] = {
      {},
      {{plain}, {}},
      {{plain, marks, persian}, {stale, untitled}},
      {{plain, broken}, {}},
      {{surrogate}, {stale}},
      {{}, {stale}},
  };
  for (const auto& a : cases)
    EXPECT_EQ(a.to_json_text(), a.to_json().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

TEST_F(SearchStore, RetitledPageIsStaleUntilRefolded) {
  // Fold every title so that nothing is stale, then retitle one page.
  auto due = fold_pending(db, 1, std::nullopt, -1);
  ASSERT_TRUE(due.ok());
  // Each title serves as its own fold, which is enough here because the index ignores case. The
  // text folds stay due, but stale_titles looks at titles alone.
  std::vector<FoldWrite> writes;
  for (const auto& d : *due)
    if (d.title) writes.push_back({d.id, FoldedText{*d.title, *d.title}, std::nullopt});
  ASSERT_TRUE(write_folds(db, writes, 1).ok());
  auto a = search_pages(db, "w1", {{{"herd"}}}, 1);
  ASSERT_TRUE(a.ok());
  EXPECT_TRUE(a->stale_titles.empty());

  // The change of title marks the fold as old but leaves it in the index, so the page can be found
  // by its former title until a new fold is written.
  exec(db, "UPDATE documents SET title = 'Flock' WHERE id = 'p10'");
  a = search_pages(db, "w1", {{{"herd"}}}, 1);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(hits_text(*a), "p10:T");  // still found under the old fold
  ASSERT_EQ(a->stale_titles.size(), 1u);
  EXPECT_EQ(a->stale_titles[0].to_json().dump(), R"({"id":"p10","title":"Flock","bodyText":null})");

  // The raw text given equals the new title, so the write is accepted; with "Herd" it would be
  // skipped and count 0.
  auto n = write_folds(db, {{"p10", FoldedText{"Flock", "flock"}, std::nullopt}}, 1);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 1u);
  a = search_pages(db, "w1", {{{"herd"}}}, 1);
  // The new fold replaced the old one in the index, so the former title no longer finds the page.
  EXPECT_EQ(hits_text(*a), "");
  EXPECT_TRUE(a->stale_titles.empty());
  a = search_pages(db, "w1", {{{"flock"}}}, 1);
  EXPECT_EQ(hits_text(*a), "p10:T");
}

TEST_F(SearchStore, StaleTitlesMixMissingAndOlderFoldsByIdThroughTheIndex) {
  // Puts every page at version 1, after which single pages are moved. Asked for version 2, the
  // list must hold those at 1 or without a version, and leave out p03 at 2 and p10 at 3.
  exec(db, "UPDATE documents SET fold_title = lower(title), fold_title_v = 1");
  exec(db, "UPDATE documents SET fold_title_v = 2 WHERE id = 'p03'");
  exec(db, "UPDATE documents SET fold_title_v = 3 WHERE id = 'p10'");
  exec(db, "UPDATE documents SET fold_title_v = NULL WHERE id IN ('p06', 'p04', 'p07')");  // p04, p07: not listed
  auto due = stale_titles(db, "w1", 2);
  ASSERT_TRUE(due.ok()) << due.error_text();
  std::string ids;
  for (const auto& d : *due) ids += d.id + " ";
  // Page p06, whose version is missing, stands among the older ones, so the two kinds are merged
  // by id and not listed one after the other.
  EXPECT_EQ(ids, "p01 p02 p05 p06 p09 p11 ");
  EXPECT_EQ(stale_titles(db, "w1", 0).error_text(), "search text version must be 1 or more, got 0");

  // Every step seeks the fold index; none reads the workspace's pages one by one.
  auto plan = db.prepare(std::string("EXPLAIN QUERY PLAN ") + STALE_TITLES_SQL);
  ASSERT_TRUE(plan.ok()) << plan.error_text();
  std::vector<std::string> reads;
  // Column 3 of the query plan is its readable detail. Only steps that name the documents table
  // are kept, so steps such as sorting do not count.
  while (*plan->step())
    if (plan->text(3).find("documents") != std::string::npos) reads.push_back(plan->text(3));
  // Two reads are expected, one for missing versions and one for older ones. The text compared
  // next stops right after fold_title_v, so that either comparison passes.
  ASSERT_EQ(reads.size(), 2u);
  for (const auto& read : reads)
    EXPECT_NE(read.find("USING INDEX idx_documents_fold_title (workspace_id=? AND fold_title_v"), std::string::npos)
        << read;
}

// Neither term holds a character the index reads as a word, so there is nothing to match. The
// answer is still a success and carries the stale titles.
TEST_F(SearchStore, UnusableQueryAnswersStaleTitlesOnly) {
  auto a = search_pages(db, "w1", {{{"?!"}, {"--"}}}, 1);
  ASSERT_TRUE(a.ok());
  EXPECT_TRUE(a->hits.empty());
  // Nothing was folded yet: every live titled page of the workspace is due, by id.
  std::string ids;
  for (const auto& s : a->stale_titles) ids += s.id + " ";
  // Of the eleven pages p04 has no title, p07 is trashed and p08 lies elsewhere, which leaves
  // eight.
  EXPECT_EQ(ids, "p01 p02 p03 p05 p06 p09 p10 p11 ");
  auto t = search_titles(db, "w1", {{{"?!"}}}, {"a", "b"}, 1);
  ASSERT_TRUE(t.ok());
  // There is one flag for each label even when nothing can match, so a caller can pair them by
  // position.
  EXPECT_EQ(t->to_json()["labels"].dump(), "[false,false]");
  EXPECT_EQ(t->stale_titles.size(), 8u);
}

TEST_F(SearchStore, TitleSearchMatchesTitlesAndLabels) {
  // In the third case a label needs a word starting with "wor" and one starting with "top".
  // "World" has only the first; the other two have both, in either order. No page title has both,
  // so the ids are empty while the labels still match.
  struct Case {
    const char* name;
    TermGroups query;
    std::vector<std::string> labels;
    const char* ids;
    const char* label_flags;
  } cases[] = {
      {"title only, not text, not trashed, not elsewhere", {{{"menu"}}}, {"Menu top", "Other"}, "p01", "[true,false]"},
      {"no labels", {{{"pl"}}}, {}, "p01 p03", "[]"},
      {"labels take the same prefix rules", {{{"wor"}}, {{"top"}}}, {"top of the world", "World", "workspace top"},
       "", "[true,false,true]"},
      {"one-letter query", {{{"s"}}}, {"Space"}, "p06 p11", "[true]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = search_titles(db, "w1", c.query, c.labels, 1);
    ASSERT_TRUE(t.ok()) << t.error_text();
    EXPECT_EQ(ids_text(t->ids), c.ids);
    EXPECT_EQ(t->to_json()["labels"].dump(), c.label_flags);
  }
}

// Each call passes a version below 1 in one of its places; the two reads at the end prove that the
// refused writes left the page as it was.
TEST_F(SearchStore, EveryCommandRefusesVersionsBelowOne) {
  const std::string message = "search text version must be 1 or more, got ";
  EXPECT_EQ(search_pages(db, "w1", {{{"menu"}}}, 0).error_text(), message + "0");
  EXPECT_EQ(search_titles(db, "w1", {{{"menu"}}}, {}, -3).error_text(), message + "-3");
  EXPECT_EQ(write_search_text(db, "p01", "t", 0, "t", 1).error_text(), message + "0");
  EXPECT_EQ(write_search_text(db, "p01", "t", 1, "t", 0).error_text(), message + "0");
  // Both versions are bad here and the message names -1, so the version of the text is checked
  // before that of the fold.
  EXPECT_EQ(rebuild_body_text(db, "p01", "t", -1, "t", 0).error_text(), message + "-1");
  EXPECT_EQ(body_text_pending(db, 0, std::nullopt, 10).error_text(), message + "0");
  EXPECT_EQ(fold_pending(db, 0, std::nullopt, 10).error_text(), message + "0");
  EXPECT_EQ(write_folds(db, {{"p01", FoldedText{"Menu plan", "x"}, std::nullopt}}, 0).error_text(), message + "0");
  EXPECT_EQ(column(db, "SELECT body_text FROM doc_texts WHERE doc_id = 'p01'"), "Weekly menu\nbuy bread");
  EXPECT_EQ(column(db, "SELECT fold_title FROM documents WHERE id = 'p01'"), std::nullopt);
}


// The pages stand at different stages: a has content but no text, b a text at version 1, d one at
// version 0, and c neither title, text nor content. Those stages decide what each call at version
// 1 treats as due.
class SearchText : public ::testing::Test {
 protected:
  void SetUp() override {
    exec(db, R"(INSERT INTO documents (id, workspace_id, title) VALUES
        ('a', 'w1', 'Alpha'), ('b', 'w1', 'Beta'), ('c', 'w2', NULL), ('d', 'w1', 'Delta');
        UPDATE doc_texts SET body_text = 'old text', body_text_v = 1 WHERE doc_id = 'b';
        UPDATE doc_texts SET body_text = 'dd', body_text_v = 0 WHERE doc_id = 'd';
        INSERT INTO doc_states (doc_id, crdt_state) VALUES ('a', x'00'), ('b', x'00'), ('d', x'00'))");
  }
  // The column goes into the statement as it is, so an SQL expression works too and several
  // columns can be joined with ||. If one of them is null the whole result is null, so a full
  // string also proves that none was missing.
  std::optional<std::string> get(const char* col, const char* id) {
    return column(db, std::string("SELECT ") + col + " FROM documents JOIN doc_texts ON doc_id = id WHERE id = '" + id + "'");
  }
  Db db = schema_store();
};

TEST_F(SearchText, SetAndRebuildBodyText) {
  ASSERT_TRUE(write_search_text(db, "a", "Hello", 1, "hello", 1).ok());
  EXPECT_EQ(get("body_text || '|' || body_text_v || '|' || fold_body || '|' || fold_body_v", "a"), "Hello|1|hello|1");
  // An unknown id is no error, so a page deleted while its text was being made does not fail the
  // write.
  EXPECT_TRUE(write_search_text(db, "nope", "x", 1, "x", 1).ok());

  // Rebuild writes only below the version asked.
  auto r = rebuild_body_text(db, "b", "new text", 1, "new text", 1);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);
  EXPECT_EQ(get("body_text", "b"), "old text");
  // The text of page d is stored at version 0, below the version asked, so this one writes.
  r = rebuild_body_text(db, "d", "new", 1, "new", 1);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(*r);
  EXPECT_EQ(get("body_text", "d"), "new");
  EXPECT_FALSE(*rebuild_body_text(db, "nope", "x", 1, "x", 1));
  // Raising the version asked to 2 makes the text of page b old, and the same call that declined
  // above now writes.
  r = rebuild_body_text(db, "b", "v2 text", 2, "v2 text", 1);
  EXPECT_TRUE(r.ok() && *r);

  auto hits = search_pages(db, "w1", {{{"hello"}}}, 1);
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(hits->hits.size(), 1u);
  EXPECT_EQ(hits->hits[0].body_text, "Hello");  // raw text answered, fold indexed
}

TEST_F(SearchText, RebuildBodyTextsWritesOlderTextsInOneTransaction) {
  // a has none, b is current, d is older, "nope" is no page.
  const std::vector<TextRebuild> rows = {
      {"a", "Apple", "apple"}, {"b", "stale", "stale"}, {"d", "Dune", "dune"}, {"nope", "x", "x"}};
  // The trigger refuses only page d, which comes after page a in the batch. Page a has therefore
  // been written when the failure strikes, and its write must be taken back.
  exec(db, "CREATE TEMP TRIGGER refuse BEFORE UPDATE OF body_text ON doc_texts WHEN NEW.doc_id = 'd' "
           "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  auto n = rebuild_body_texts(db, rows, 1, 1);
  EXPECT_EQ(n.error_text(), "[unavailable] saving the search text: refused by test");
  EXPECT_EQ(get("body_text_v", "a"), std::nullopt);  // the batch's earlier rows are undone too
  // Alone, the other rows still go; the connection has no transaction left open.
  n = rebuild_body_texts(db, {rows[0], rows[1], rows[3]}, 1, 1);
  ASSERT_TRUE(n.ok()) << n.error_text();
  EXPECT_EQ(*n, 1u);
  exec(db, "DROP TRIGGER refuse");
  // Page a is current by now, so the same full batch changes page d alone. Sending a batch again
  // is thus harmless and its count shows only new work.
  n = rebuild_body_texts(db, rows, 1, 1);
  ASSERT_TRUE(n.ok()) << n.error_text();
  EXPECT_EQ(*n, 1u);
  EXPECT_EQ(get("body_text || body_text_v || fold_body || fold_body_v", "a"), "Apple1apple1");
  EXPECT_EQ(get("body_text || body_text_v", "b"), "old text1");
  EXPECT_EQ(get("body_text || body_text_v || fold_body || fold_body_v", "d"), "Dune1dune1");
  EXPECT_EQ(rebuild_body_texts(db, rows, 0, 1).error_text(), "search text version must be 1 or more, got 0");
  auto hits = search_pages(db, "w1", {{{"dune"}}}, 1);
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(hits->hits.size(), 1u);
}

TEST_F(SearchText, PendingListsArePagedById) {
  // Page a has no text version and page d has 0, so both are below 1; page b is at 1 and is left
  // out.
  auto p = body_text_pending(db, 1, std::nullopt, -1);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(ids_text(*p), "a d");  // c has no content here
  // At version 2 both b and d are due after "a". The id given is itself left out, and the limit of
  // 1 keeps only the lower of the two.
  p = body_text_pending(db, 2, std::string("a"), 1);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(ids_text(*p), "b");

  auto due = fold_pending(db, 1, std::nullopt, 2);
  ASSERT_TRUE(due.ok());
  ASSERT_EQ(due->size(), 2u);
  // Page a has no text, so its bodyText is null although only its title was due.
  EXPECT_EQ((*due)[0].to_json().dump(), R"({"id":"a","title":"Alpha","bodyText":null})");
  EXPECT_EQ((*due)[1].to_json().dump(), R"({"id":"b","title":"Beta","bodyText":"old text"})");
  due = fold_pending(db, 1, std::string("b"), 10);
  ASSERT_TRUE(due.ok());
  ASSERT_EQ(due->size(), 1u);  // c has neither title nor text
  EXPECT_EQ((*due)[0].id, "d");
}

TEST_F(SearchText, WriteFoldsGuardsOnTheRawText) {
  // The three writes counted are the title and text of page b and the text of page d. The raw
  // title given for page a is not its present one, as if it had been renamed while the fold was
  // made, so that fold is dropped without an error.
  auto n = write_folds(db,
                       {{"b", FoldedText{"Beta", "beta"}, FoldedText{"old text", "old text"}},
                        {"a", FoldedText{"Alpha (renamed)", "alpha"}, std::nullopt},
                        {"d", std::nullopt, FoldedText{"dd", "dd"}},
                        {"nope", FoldedText{"x", "x"}, std::nullopt}},
                       1);
  ASSERT_TRUE(n.ok()) << n.error_text();
  EXPECT_EQ(*n, 3u);
  EXPECT_EQ(get("fold_title_v", "a"), std::nullopt);
  EXPECT_EQ(get("fold_title || fold_title_v || fold_body || fold_body_v", "b"), "beta1old text1");
  auto due = fold_pending(db, 1, std::nullopt, -1);
  ASSERT_TRUE(due.ok());
  EXPECT_EQ(due->size(), 2u);  // a's title and d's title stay due
}

TEST_F(SearchText, WriteFoldsIsAllOrNothing) {
  // The fold of page b's title comes first in the batch, so it must be undone when the text fold
  // of page d is refused, although the two are in different tables.
  exec(db, "CREATE TEMP TRIGGER refuse BEFORE UPDATE OF fold_body ON doc_texts WHEN NEW.doc_id = 'd' "
           "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  auto n = write_folds(db, {{"b", FoldedText{"Beta", "beta"}, std::nullopt}, {"d", std::nullopt, FoldedText{"dd", "dd"}}},
                       1);
  EXPECT_EQ(n.error_text(), "[unavailable] saving the search index: refused by test");
  EXPECT_EQ(get("fold_title", "b"), std::nullopt);
  // The connection is usable afterwards (no transaction left open).
  EXPECT_TRUE(write_folds(db, {{"b", FoldedText{"Beta", "beta"}, std::nullopt}}, 1).ok());
}

TEST_F(SearchText, StalenessTriggers) {
  // Brings both folds of page b to version 1, so that each change below starts from a current
  // fold.
  ASSERT_TRUE(write_folds(db, {{"b", FoldedText{"Beta", "beta"}, FoldedText{"old text", "old text"}}}, 1).ok());
  // A new text with the same fold (as a case-only change) still marks the fold stale.
  exec(db, "UPDATE doc_texts SET body_text = 'OLD TEXT' WHERE doc_id = 'b'");
  EXPECT_EQ(get("fold_body_v", "b"), std::nullopt);
  // The title keeps its version, so a change of text does not make the title due as well.
  EXPECT_EQ(get("fold_title_v", "b"), "1");
  // A write of text and a new fold together keeps the fold's version.
  ASSERT_TRUE(write_search_text(db, "b", "fresh", 1, "fresh", 1).ok());
  EXPECT_EQ(get("fold_body_v", "b"), "1");
  // Retitling a page without a fold also makes its title due.
  exec(db, "UPDATE documents SET fold_title_v = 1 WHERE id = 'a'");
  exec(db, "UPDATE documents SET title = 'Alpha 2' WHERE id = 'a'");
  EXPECT_EQ(get("fold_title_v", "a"), std::nullopt);
  // Content leaving the machine keeps the cloud sequence; a local write clears it again.
  exec(db, "UPDATE documents SET cloud_seq = 7 WHERE id = 'b'");
  // Removing the state row copies the page's cloud sequence, 7, to body_text_seq. The write of a
  // local text further down sets it back to null.
  exec(db, "DELETE FROM doc_states WHERE doc_id = 'b'");
  EXPECT_EQ(get("body_text_seq", "b"), "7");
  exec(db, "INSERT INTO doc_states (doc_id, crdt_state) VALUES ('b', x'01')");
  ASSERT_TRUE(write_search_text(db, "b", "local", 1, "local", 1).ok());
  EXPECT_EQ(get("body_text_seq", "b"), std::nullopt);
}

TEST_F(SearchText, FoldWriteRecordsReadObjectsAndArrays) {
  auto w = FoldWrite::from_json(nlohmann::json::parse(R"({"id":"a","title":{"raw":"A","fold":"a"},"bodyText":null})"));
  ASSERT_TRUE(w.ok()) << w.error_text();
  EXPECT_EQ(w->title->fold, "a");
  EXPECT_FALSE(w->body_text);
  // The array goes by position: id, title, bodyText. A null in second place means no title fold,
  // and the pair after it belongs to the text.
  w = FoldWrite::from_json(nlohmann::json::parse(R"(["a", null, ["T", "t"]])"));
  ASSERT_TRUE(w.ok()) << w.error_text();
  EXPECT_EQ(w->body_text->raw, "T");
  // The bad records in turn lack bodyText, the id, and the fold inside the title; then come an id
  // that is a number and an array one value short. A null must be written out, because a missing
  // key is not read as null.
  for (const char* bad : {R"({"id":"a","title":null})", R"({"title":null,"bodyText":null})",
                          R"({"id":"a","title":{"raw":"A"},"bodyText":null})", R"({"id":1,"title":null,"bodyText":null})",
                          R"(["a", null])"})
    EXPECT_FALSE(FoldWrite::from_json(nlohmann::json::parse(bad)).ok()) << bad;
}

TEST_F(SearchText, FtsRebuildRestoresAnOutOfStepIndex) {
  ASSERT_TRUE(write_search_text(db, "a", "needle", 1, "needle", 1).ok());
  // Empties the index alone and leaves the page rows as they are, so the next search finds nothing
  // although the text is still stored.
  exec(db, "INSERT INTO documents_fts(documents_fts) VALUES('delete-all')");
  EXPECT_TRUE(search_pages(db, "w1", {{{"needle"}}}, 1)->hits.empty());
  ASSERT_TRUE(fts_rebuild(db).ok());
  // The word is found again without the text being written anew, so the rebuild read it from the
  // rows.
  EXPECT_EQ(search_pages(db, "w1", {{{"needle"}}}, 1)->hits.size(), 1u);
}

}  // namespace
}  // namespace nuvel::search
