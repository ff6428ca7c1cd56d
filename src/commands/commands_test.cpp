// The command channel's own rules: name matching, argument decoding, headers, bodies, states, faults.
#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "commands/dispatcher.hpp"
#include "commands/table.hpp"
#include "commands/test_host.hpp"
#include "core/guarded.hpp"

namespace nuvel::commands {
namespace {

// Pins entries to their positions. The dispatcher uses one position for both table() and
// handler_at(), so a row inserted in the middle shifts the rows after it and shows up here.
TEST(CommandTable, PositionsModesAndNames) {
  const auto& t = table();
  EXPECT_EQ(t[0].name, "read_text_file");
  EXPECT_EQ(t[13].name, "list_dir");
  EXPECT_EQ(t[99].name, "attachment_list_unuploaded_scoped");
  EXPECT_EQ(t[148].name, "fetch_image");
  EXPECT_EQ(t[149].name, "read_text_files");
  EXPECT_EQ(t[150].name, "docs_rebuild_body_texts");
  std::set<std::string_view> names;
  int sync = 0, in_dispatcher = 0, async = 0, raw = 0;
  for (const auto& e : t) {
    names.insert(e.name);
    // Both bounds are reached: list_dir has 8 characters and attachment_list_unuploaded_scoped has
    // 33. The matching test below tries lengths just outside them, 7 and 34.
    EXPECT_GE(e.name.size(), 8u);
    EXPECT_LE(e.name.size(), 33u);
    sync += e.mode == Mode::Sync;
    in_dispatcher += e.mode == Mode::InDispatcher;
    async += e.mode == Mode::Async;
    raw += e.mode == Mode::RawBody;
  }
  // A set drops duplicates, so a name listed twice makes its size fall short of the table's count.
  EXPECT_EQ(names.size(), COMMAND_COUNT);
  // The four mode counts add up to 109 + 9 + 29 + 4 = 151, one more than the last position checked
  // above. Moving a command to another mode changes two of them.
  EXPECT_EQ(sync, 109);  // extract_zip, retry_unlock, reset_local_data and docs_create_many run on a worker
  EXPECT_EQ(in_dispatcher, 9);
  EXPECT_EQ(async, 29);
  EXPECT_EQ(raw, 4);
  // Together with the count of 4, this shows that no other position takes a raw body.
  for (auto p : {3, 142, 143, 144}) EXPECT_EQ(t[p].mode, Mode::RawBody) << p;
}

// Covers near misses around real names: prefixes, longer names sharing a prefix, changed case and
// added blanks. The entry with a NUL passes its length explicitly, since a plain C string would
// stop at the NUL and match list_dir.
TEST(CommandTable, ExactMatchingOnly) {
  struct Case {
    std::string name;
    std::optional<std::size_t> position;
  } cases[] = {
      {"list_dir", 13},
      {"list_dir_entries", 14},
      {"docs_search", 47},
      {"docs_search_titles", 48},
      {"list_di", std::nullopt},       // 7-byte prefix
      {"List_dir", std::nullopt},      // case matters
      {"list_dir ", std::nullopt},     // no trimming
      {" list_dir", std::nullopt},
      {std::string(34, 'a'), std::nullopt},
      {std::string(30, 'x'), std::nullopt},
      {"attachment_list_unuploaded_scoped", 99},
      {"", std::nullopt},
      {std::string("list_dir\0", 9), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_command(c.name), c.position) << c.name;
}

// Handled and successful are different things: a command that fails for want of state still counts
// as handled and owes its one answer.
TEST(Dispatcher, EveryKnownNameIsHandledAndAnsweredOnce) {
  TestApp app;
  for (const auto& e : table()) {
    // No managed state is installed, so every command fails in its own way, but none is unhandled.
    auto r = e.mode == Mode::RawBody ? call_raw(app, std::string(e.name), {}) : call(app, std::string(e.name));
    EXPECT_TRUE(r.handled) << e.name;
    EXPECT_EQ(r.answers, 1) << e.name;
  }
  // dispatch returns false before it reaches the responder, so the count stays at 0.
  auto unknown = call(app, "no_such_command");
  EXPECT_FALSE(unknown.handled);
  EXPECT_EQ(unknown.answers, 0);
}

// Leaves app, window and responder unset. That is enough for decoding arguments; a test that looks
// up state must set app itself.
Call make_call(Json args) {
  Call c;
  c.name = "some_command";
  c.payload = std::move(args);
  return c;
}

TEST(Invocation, DecodesByTheLegend) {
  // "over" is one above the largest signed 64-bit value, yet it still parses as an unsigned
  // number. The decoder therefore has to check the range, since a plain cast would turn it into a
  // negative number.
  auto c = make_call(Json::parse(R"({"i": 3, "f": 3.0, "fi": 3, "big": 9223372036854775807, "over": 9223372036854775808,
    "neg": -9223372036854775808, "b": true, "s": "x", "n": null, "l": [1, 2], "bad_l": [1, "x"]})"));
  Invocation in(c);
  EXPECT_EQ(*in.arg<std::int64_t>("i"), 3);
  EXPECT_FALSE(in.arg<std::int64_t>("f").ok());  // 3.0 has a fraction part in JSON terms
  EXPECT_EQ(*in.arg<double>("fi"), 3.0);          // a float accepts an integer
  EXPECT_EQ(*in.arg<std::int64_t>("big"), std::numeric_limits<std::int64_t>::max());
  EXPECT_FALSE(in.arg<std::int64_t>("over").ok());
  EXPECT_EQ(*in.arg<std::int64_t>("neg"), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(*in.arg<bool>("b"));
  EXPECT_FALSE(in.arg<bool>("i").ok());  // no numbers for booleans
  EXPECT_FALSE(in.arg<std::string>("n").ok());
  // An optional treats null and a missing key alike, while the plain string above refuses null.
  EXPECT_EQ(*in.arg<std::optional<std::string>>("n"), std::nullopt);
  EXPECT_EQ(*in.arg<std::optional<std::string>>("missing"), std::nullopt);
  EXPECT_EQ(*in.arg<std::optional<std::string>>("s"), "x");
  EXPECT_EQ(in.arg<std::vector<std::int64_t>>("l")->size(), 2u);
  // One element of the wrong type fails the whole list; it is not skipped.
  EXPECT_FALSE(in.arg<std::vector<std::int64_t>>("bad_l").ok());

  auto missing = in.arg<std::string>("path");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error_text().find("`path`"), std::string::npos);
  EXPECT_NE(missing.error_text().find("`some_command`"), std::string::npos);
}

struct Rec {
  std::string id;
  // find on a JSON value that isn't an object returns end(), so 5 is reported as a missing field
  // and doesn't throw.
  static Result<Rec> from_json(const Json& j) {
    auto it = j.find("id");
    if (it == j.end() || !it->is_string()) return error("missing field `id`");
    return Rec{it->get<std::string>()};
  }
};

TEST(Invocation, RecordsIgnoreUnknownFieldsAndNeedRequiredOnes) {
  auto c = make_call(Json::parse(R"({"ok": {"id": "a", "extra": 1}, "bad": {"extra": 1}, "notobj": 5})"));
  Invocation in(c);
  EXPECT_EQ(in.arg<Rec>("ok")->id, "a");
  EXPECT_FALSE(in.arg<Rec>("bad").ok());
  EXPECT_FALSE(in.arg<Rec>("notobj").ok());
}

TEST(Invocation, BytesWhereJsonIsExpected) {
  Call c;
  c.name = "read_text_file";
  c.payload = Bytes{1, 2};
  Invocation in(c);
  auto r = in.arg<std::string>("path");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error_text().find("bytes"), std::string::npos);
}

// A body may arrive as bytes or as a JSON array of numbers from 0 to 255. A case without a body
// expects a failure, and the two messages tell a payload of the wrong kind from an array with a
// bad element.
TEST(Invocation, RawBodies) {
  struct Case {
    std::variant<Json, Bytes> payload;
    std::optional<Bytes> body;
    std::string error;
  } cases[] = {
      {Bytes{0, 255, 7}, Bytes{0, 255, 7}, ""},
      {Json::parse("[0, 255]"), Bytes{0, 255}, ""},
      {Json::array(), Bytes{}, ""},
      {Json::parse("[256]"), std::nullopt, "update_log_fold: a body that is not bytes"},
      {Json::parse("[-1]"), std::nullopt, "update_log_fold: a body that is not bytes"},
      {Json::parse("[1.5]"), std::nullopt, "update_log_fold: a body that is not bytes"},
      {Json::parse("{}"), std::nullopt, "update_log_fold takes its body as bytes"},
      {Json("text"), std::nullopt, "update_log_fold takes its body as bytes"},
  };
  for (auto& c : cases) {
    Call call;
    call.name = "update_log_fold";
    call.payload = c.payload;
    Invocation in(call);
    auto r = in.body();
    if (c.body) {
      ASSERT_TRUE(r.ok()) << r.error_text();
      EXPECT_EQ(*r, *c.body);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error_text(), c.error);
    }
  }
}

TEST(Invocation, HeaderGrammar) {
  Call c;
  c.name = "update_log_append";
  c.payload = Bytes{};
  // Headers are added to the call before the Invocation reads it, one name for each rule of the
  // grammar.
  auto h = [&](std::string name, std::string value) { c.headers.add(std::move(name), std::move(value)); };
  h("x-a", "1");
  h("x-b", "true");
  h("x-c", "1 ");
  h("X-D", "1");  // names compare without case
  h("x-e", "\x80" "1");
  // The literal is split because a hex escape takes in every hex digit that follows, so "\x801"
  // would be read as one escape.
  h("x-i1", "+7");
  h("x-i2", "7.0");
  h("x-i3", "-");
  h("x-i4", "");
  h("x-i5", "-9223372036854775808");
  h("x-i6", "9223372036854775808");
  h("x-i7", "+0");
  h("x-i8", " 7");
  h("x-p1", "%2Fa%2Fb.png");
  h("x-p2", "%");
  h("x-p3", "%zz%41");
  h("x-p4", "%FF");
  h("x-t", "");
  h("x-tab", "a\tb");
  Invocation in(c);
  EXPECT_TRUE(in.bool_header("x-a"));
  EXPECT_FALSE(in.bool_header("x-b"));
  EXPECT_FALSE(in.bool_header("x-c"));
  EXPECT_TRUE(in.bool_header("x-d"));
  EXPECT_FALSE(in.bool_header("x-e"));
  EXPECT_FALSE(in.bool_header("x-missing"));
  EXPECT_EQ(in.int_header("x-i1"), 7);
  EXPECT_EQ(in.int_header("x-i2"), std::nullopt);
  EXPECT_EQ(in.int_header("x-i3"), std::nullopt);
  EXPECT_EQ(in.int_header("x-i4"), std::nullopt);
  EXPECT_EQ(in.int_header("x-i5"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(in.int_header("x-i6"), std::nullopt);
  EXPECT_EQ(in.int_header("x-i7"), 0);
  EXPECT_EQ(in.int_header("x-i8"), std::nullopt);
  EXPECT_EQ(in.path_header("x-p1"), "/a/b.png");
  // A percent sign with fewer than two characters after it is kept as it is.
  EXPECT_EQ(in.path_header("x-p2"), "%");
  // z is not a hex digit, so the first escape stays literal, while %41 is 4 * 16 + 1 = 65, the
  // letter A.
  EXPECT_EQ(in.path_header("x-p3"), "%zzA");
  EXPECT_EQ(in.path_header("x-p4"), "\xEF\xBF\xBD");
  // An empty value counts as no text at all, so a caller can't tell it from an absent header.
  EXPECT_EQ(in.text_header("x-t"), std::nullopt);
  EXPECT_EQ(in.text_header("x-e"), std::nullopt);
  EXPECT_EQ(in.text_header("x-tab"), "a\tb");
}

struct Thing {
  int value = 0;
};

TEST(Invocation, StatesAndPoisoning) {
  TestApp app;
  Call c = make_call(Json::object());
  c.app = &app;
  Invocation in(c);
  // manage() below is given no key, so "db" serves to name the field in the error text.
  auto absent = in.state<Guarded<Thing>>("db");
  ASSERT_FALSE(absent.ok());
  EXPECT_NE(absent.error_text().find("`db`"), std::string::npos);
  EXPECT_NE(absent.error_text().find("`some_command`"), std::string::npos);

  auto thing = std::make_shared<Guarded<Thing>>();
  app.states().manage(thing);
  ASSERT_TRUE(in.state<Guarded<Thing>>("db").ok());

  // A handler that fails with an exception while holding the lock answers an error and poisons it.
  static std::shared_ptr<Guarded<Thing>> SHARED;
  // The handlers capture nothing and reach the lock through this static, which has to be set
  // before each run.
  SHARED = thing;
  Handler throwing = [](Invocation&) -> Answer {
    auto lock = SHARED->lock();
    lock->operator*().value = 1;
    // Unwinding destroys the held lock while the exception is in flight, before run_handler
    // catches it, and that is what poisons it.
    throw std::runtime_error("boom");
  };
  Answer a = run_handler(throwing, c);
  EXPECT_TRUE(a.is_error());
  EXPECT_NE(a.text.find("boom"), std::string::npos);
  auto again = thing->lock();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error_text(), "poisoned lock: another task failed inside");

  // An answered error never poisons.
  auto clean = std::make_shared<Guarded<Thing>>();
  // Uses a new object because the first one stays poisoned. This handler returns normally with the
  // lock held, so it is released as usual.
  SHARED = clean;
  Handler failing = [](Invocation&) -> Answer {
    auto lock = SHARED->lock();
    return Answer::fail("expected failure");
  };
  EXPECT_EQ(run_handler(failing, c).text, "expected failure");
  EXPECT_TRUE(clean->lock().ok());
  // Lets go of the object here, as the static would otherwise keep it until the process exits.
  SHARED.reset();
}

TEST(Answer, InvalidUtf8BecomesReplacement) {
  // Split for the same reason as above: b is a hex digit and would join the escape.
  Answer a = Answer::json(Json(std::string("a\xff" "b")));
  EXPECT_EQ(a.text, "\"a\xEF\xBF\xBD" "b\"");
}

}  // namespace
}  // namespace nuvel::commands
