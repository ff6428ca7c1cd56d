/*
 * Runs the outbox functions against the fixture's store and checks the outcome through pending or
 * through plain SQL on feedback_outbox. The store tests build their items with one helper, then
 * repeat, reorder or refuse calls to see which of them change a row. The decoding test works on
 * JSON text alone.
 */
#include "feedback/feedback.hpp"

#include <gtest/gtest.h>

#include "pages/pages_fixture.hpp"

namespace nuvel::feedback {
namespace {

// The 9 attempts are there to be lost: add must not store them, so a 9 read back would show that
// it did.
FeedbackItem item(const std::string& id, std::int64_t created_at) {
  return FeedbackItem{id, created_at, "Hello", true, "acct", "1.2.3", std::nullopt, 9};
}

class Feedback : public pages::testing::StoreTest {
 protected:
  std::vector<std::string> pending_ids() {
    auto items = pending(db_);
    // The message is built only when the check fails, and error_text() needs that: on a Result
    // holding a value it throws.
    EXPECT_TRUE(items.ok()) << items.error_text();
    std::vector<std::string> ids;
    for (const auto& i : *items) ids.push_back(i.id);
    return ids;
  }
};

TEST_F(Feedback, AddKeepsTheFirstRowAndStoresNoAttempts) {
  ASSERT_TRUE(feedback::add(db_, item("b", 20)).ok());
  // Same id, but another time and message, so an overwrite would show in either field.
  auto again = item("b", 99);
  again.message = "Changed";
  ASSERT_TRUE(feedback::add(db_, again).ok());
  auto items = pending(db_);
  ASSERT_TRUE(items.ok());
  ASSERT_EQ(items->size(), 1u);
  // Comparing the dumped text also pins the key order and the null for the absent osVersion.
  EXPECT_EQ(OrderedJson((*items)[0]).dump(),
            R"({"id":"b","createdAt":20,"message":"Hello","includeEmail":true,"account":"acct",)"
            R"("appVersion":"1.2.3","osVersion":null,"attempts":0})");
}

TEST_F(Feedback, PendingIsOldestFirstTiesById) {
  // "b" goes in before "a" with the same time 7, so insertion order would give b, a; the tie by id
  // gives a, b.
  for (auto [id, at] : std::initializer_list<std::pair<const char*, int>>{{"c", 5}, {"b", 7}, {"a", 7}, {"d", 1}})
    ASSERT_TRUE(feedback::add(db_, item(id, at)).ok());
  EXPECT_EQ(pending_ids(), (std::vector<std::string>{"d", "c", "a", "b"}));
}

TEST_F(Feedback, AttemptsAndSettling) {
  ASSERT_TRUE(feedback::add(db_, item("a", 1)).ok());
  ASSERT_TRUE(attempt(db_, "a", "503 busy").ok());
  ASSERT_TRUE(attempt(db_, "a", "timeout").ok());
  ASSERT_TRUE(attempt(db_, "nope", "x").ok());  // no such row: nothing, no error
  // Three attempts succeeded, but the one for "nope" matched no row, so the count is 2.
  EXPECT_EQ(scalar("SELECT attempts FROM feedback_outbox"), 2);
  EXPECT_EQ(text("SELECT last_error FROM feedback_outbox"), "timeout");

  ASSERT_TRUE(settle(db_, "a", "failed", "feedback_too_long", 700).ok());
  ASSERT_TRUE(settle(db_, "a", "sent", std::nullopt, 800).ok());  // the first outcome stays
  ASSERT_TRUE(attempt(db_, "a", "late").ok());
  // One string covers four columns: the first settle's state, error and time 700, and two
  // attempts. The later "sent" at 800 and the "late" attempt left no trace.
  EXPECT_EQ(text("SELECT state || ' ' || last_error || ' ' || settled_at || ' ' || attempts FROM feedback_outbox"),
            "failed feedback_too_long 700 2");
  EXPECT_TRUE(pending_ids().empty());
}

TEST_F(Feedback, OnlyFinalStatesSettle) {
  ASSERT_TRUE(feedback::add(db_, item("a", 1)).ok());
  // Near misses: the starting state, a capital letter, an empty text and a trailing space.
  for (const char* state : {"pending", "Sent", "", "sent "})
    EXPECT_EQ(settle(db_, "a", state, std::nullopt, 1).error_text(), std::string("not a final state: ") + state);
  EXPECT_EQ(pending_ids(), std::vector<std::string>{"a"});
}

TEST_F(Feedback, AFailedAddAnswersTheSaveError) {
  // The trigger makes the insert fail with the message "full", which must come back behind the
  // stage name.
  exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON feedback_outbox BEGIN SELECT RAISE(ABORT, 'full'); END");
  EXPECT_EQ(feedback::add(db_, item("a", 1)).error_text(), "[unavailable] saving your feedback: full");
}

TEST(FeedbackItemDecode, Forms) {
  // Leaves out the three optional keys and adds an unknown "x", which is ignored.
  auto obj = FeedbackItem::from_json(
      Json::parse(R"({"id":"a","createdAt":1,"message":"m","includeEmail":false,"appVersion":"v","x":1})"));
  ASSERT_TRUE(obj.ok()) << obj.error_text();
  EXPECT_FALSE(obj->account);
  EXPECT_EQ(obj->attempts, 0);
  auto arr = FeedbackItem::from_json(Json::parse(R"(["a",1,"m",true,"acct","v","os",3])"));
  ASSERT_TRUE(arr.ok()) << arr.error_text();
  EXPECT_EQ(arr->os_version, "os");
  EXPECT_EQ(arr->attempts, 3);
  // In turn: includeEmail is missing, createdAt is not a whole number, and the array has seven
  // values where eight are needed.
  for (const char* bad : {R"({"id":"a","createdAt":1,"message":"m","appVersion":"v"})",
                          R"({"id":"a","createdAt":1.5,"message":"m","includeEmail":true,"appVersion":"v"})",
                          R"(["a",1,"m",true,"acct","v","os"])"})
    EXPECT_FALSE(FeedbackItem::from_json(Json::parse(bad)).ok()) << bad;
}

}  // namespace
}  // namespace nuvel::feedback
