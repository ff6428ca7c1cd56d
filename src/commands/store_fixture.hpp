#pragma once
// Tests only: commands called through the dispatcher, as the page calls them, on a real keyed store
// with the whole schema in a fresh folder. The store is managed as `db`; `app_` takes further states.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>

#include "commands/test_host.hpp"
#include "store/states.hpp"
#include "store/test_support.hpp"

namespace nuvel::commands::testing {

class StoreCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = store::open_test_store(&dir_);
    ASSERT_TRUE(db.ok()) << db.error_text();
    ydoc_ = std::make_shared<store::YDocDb>();
    *ydoc_->db.lock_ignoring_poison() = std::move(db).value();
    app_.states().manage(ydoc_);
  }
  void TearDown() override {
    app_.states().unmanage<store::YDocDb>();
    ydoc_.reset();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  // The answer's JSON text exactly as the page receives it.
  std::string answer(const std::string& name, Json args = Json::object()) {
    auto r = call(app_, name, std::move(args));
    EXPECT_TRUE(r.handled) << name;
    EXPECT_EQ(r.answer.kind, Answer::Kind::Json) << name << ": " << r.answer.text;
    return r.answer.text;
  }
  std::string failure(const std::string& name, Json args = Json::object()) {
    auto r = call(app_, name, std::move(args));
    EXPECT_EQ(r.answer.kind, Answer::Kind::Error) << name << ": " << r.answer.text;
    return r.answer.text;
  }
  // Runs SQL on the store, failing the test on error.
  void sql(const std::string& text) {
    auto db = ydoc_->db.lock_ignoring_poison();
    auto st = db->exec(text);
    ASSERT_TRUE(st.ok()) << text << ": " << st.error_text();
  }
  // Rows joined by ";", columns by ",", NULL as "NULL".
  std::string query(const std::string& text) {
    auto db = ydoc_->db.lock_ignoring_poison();
    auto st = db->prepare(text);
    EXPECT_TRUE(st.ok()) << text << ": " << st.error_text();
    std::string out;
    while (st.ok() && *st->step()) {
      if (!out.empty()) out += ";";
      for (int c = 0; c < sqlite3_column_count(st->raw()); ++c) {
        if (c) out += ",";
        out += st->is_null(c) ? "NULL" : st->text(c);
      }
    }
    return out;
  }

  std::string dir_;
  std::shared_ptr<store::YDocDb> ydoc_;
  TestApp app_;
};

}  // namespace nuvel::commands::testing
