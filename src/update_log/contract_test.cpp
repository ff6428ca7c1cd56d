// The update-log calls of the shared table (contract.json) against the native commands; the page's
// stand-in runs the same table, so the two cannot drift apart unnoticed.
#include <fstream>

#include "update_log/test_fixture.hpp"

namespace nuvel::update_log {
namespace {

using testing::DecodedRead;

Bytes hex(const std::string& text) {
  Bytes out;
  // Two digits make one byte, so "0aff" gives 10 and 255. The bound i + 1 drops an odd last digit.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(std::uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

class Contract : public testing::LogStore {};

TEST_F(Contract, EveryCaseOfTheSharedTable) {
  std::ifstream in(std::string(NUVEL_SOURCE_DIR) + "/src/update_log/contract.json");
  ASSERT_TRUE(in) << "the table is readable";
  auto table = nlohmann::json::parse(in);
  int page_number = 0;
  for (const auto& c : table["cases"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    // Each case gets pages of its own names, so cases never meet.
    std::string prefix = "c" + std::to_string(++page_number) + "-";
    for (const auto& [id, page] : c["pages"].items()) {
      std::optional<Bytes> snapshot;
      if (!page["snapshot"].is_null()) snapshot = hex(page["snapshot"]);
      add_page(prefix + id, snapshot, 1);
    }
    // The latest read of this case. A fold step takes its epoch, base and sequence numbers from
    // here, so the table has to put a read before each fold.
    DecodedRead last;
    for (const auto& step : c["steps"]) {
      const auto& expect = step["expect"];
      if (step.contains("append")) {
        const auto& a = step["append"];
        std::vector<Bytes> held;
        std::vector<Row> rows;
        for (const auto& r : a["rows"]) held.push_back(hex(r[1]));
        // A row in the table is a pair: the origin first, then its bytes in hex.
        for (std::size_t i = 0; i < held.size(); ++i) rows.push_back(Row{held[i], std::uint8_t(a["rows"][i][0].get<int>())});
        auto reply = append_ok(prefix + a["doc"].get<std::string>(), rows,
                               {{"x-nuvel-first", a.value("first", false) ? "1" : "0"}});
        EXPECT_EQ(reply.outcome, expect["outcome"].get<int>());
        EXPECT_EQ(reply.rows, expect["rows"].get<std::uint32_t>());
        EXPECT_EQ(reply.snapshot_bytes, expect["snapshotBytes"].get<std::uint64_t>());
      } else if (step.contains("read")) {
        last = read(prefix + step["read"].get<std::string>());
        EXPECT_EQ(last.status, expect["status"].get<int>());
        // A step that does not mention the snapshot leaves it unchecked.
        if (expect.contains("snapshot")) {
          EXPECT_EQ(last.snapshot, std::optional<Bytes>(hex(expect["snapshot"])));
        }
        // Both sides are reduced to pairs of origin and bytes, so the table need not know the
        // sequence numbers the store hands out.
        std::vector<std::pair<int, Bytes>> rows, wanted;
        for (const auto& r : last.rows) rows.emplace_back(r.origin, r.bytes);
        for (const auto& r : expect["rows"]) wanted.emplace_back(r[0].get<int>(), hex(r[1]));
        EXPECT_EQ(rows, wanted);
      } else {
        const auto& f = step["fold"];
        // "last" folds through the last row read, which needs a read that returned rows. Any other
        // value asks for a point just before what is already folded: with folded_seq 4 it sends 3,
        // below the base of 4.
        std::int64_t up_to = f["upTo"] == "last" ? last.rows.back().seq : last.folded_seq - 1;
        // The lambda is called on the spot to build the headers: the epoch and base repeat what
        // the last read reported.
        auto answer = commands::call_raw(app_, "update_log_fold", encode_fold_body(hex(f["snapshot"]), std::nullopt), [&] {
          auto h = headers({});
          h.add("x-nuvel-doc", prefix + f["doc"].get<std::string>());
          h.add("x-nuvel-epoch", std::to_string(last.epoch));
          h.add("x-nuvel-base", std::to_string(last.folded_seq));
          h.add("x-nuvel-up-to", std::to_string(up_to));
          return h;
        }());
        if (expect.contains("error")) {
          EXPECT_TRUE(answer.answer.is_error());
          EXPECT_EQ(answer.answer.text, expect["error"].get<std::string>());
        } else {
          EXPECT_FALSE(answer.answer.is_error()) << answer.answer.text;
          // The answer is compared as text with the compact dump of the expected value, so spacing
          // and key order count too.
          EXPECT_EQ(answer.answer.text, expect["answer"].dump());
        }
      }
    }
  }
}

}  // namespace
}  // namespace nuvel::update_log
