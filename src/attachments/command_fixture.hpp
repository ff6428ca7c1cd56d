#pragma once
// Command tests on a real keyed store, called through the dispatcher as the page calls them.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "commands/test_host.hpp"
#include "store/states.hpp"
#include "store/test_support.hpp"

namespace nuvel::attachments::testing {

class StoreCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = store::open_test_store(&dir_);
    ASSERT_TRUE(db.ok()) << db.error_text();
    ydoc_ = std::make_shared<store::YDocDb>();
    {
      auto lock = ydoc_->db.lock();
      ASSERT_TRUE(lock.ok());
      **lock = std::move(db).value();
    }
    app_.states().manage(ydoc_);
  }
  void TearDown() override {
    app_.states().unmanage<store::YDocDb>();
    ydoc_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string answer(const std::string& name, commands::Json args = commands::Json::object()) {
    auto r = commands::call(app_, name, std::move(args));
    EXPECT_TRUE(r.handled) << name;
    EXPECT_EQ(r.answer.kind, commands::Answer::Kind::Json) << name << ": " << r.answer.text;
    return r.answer.text;
  }
  std::string failure(const std::string& name, commands::Json args = commands::Json::object()) {
    auto r = commands::call(app_, name, std::move(args));
    EXPECT_EQ(r.answer.kind, commands::Answer::Kind::Error) << name << ": " << r.answer.text;
    return r.answer.text;
  }
  void sql(const std::string& s) {
    auto lock = ydoc_->db.lock();
    ASSERT_TRUE(lock.ok());
    auto st = (*lock)->exec(s);
    ASSERT_TRUE(st.ok()) << st.error_text();
  }
  std::string query(const std::string& s) {
    auto lock = ydoc_->db.lock();
    auto st = (*lock)->prepare(s);
    EXPECT_TRUE(st.ok()) << st.error_text();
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
  commands::TestApp app_;
};

}  // namespace nuvel::attachments::testing
