/*
 * Holds the wire format to literal hex, so a change in field order, width or byte order fails even
 * if encoder and decoder change together. Valid bodies are encoded, compared and, for rows and
 * fold bodies, decoded again; malformed ones are written as hex and must fail with an exact error
 * text. Replies and read records are checked in the encoding direction only.
 */
#include "update_log/wire.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

namespace nuvel::update_log {
namespace {

std::string hex(const Bytes& b) {
  static const char* H = "0123456789abcdef";
  std::string s;
  // High half first, so the string reads in the same order as the bytes in the buffer.
  for (auto c : b) s += {H[c >> 4], H[c & 15]};
  return s;
}

Bytes unhex(std::string s) {
  // Spaces are dropped so that the cases below can set fields apart.
  std::erase(s, ' ');
  Bytes out;
  // Takes two digits at a time; a lone last digit would be ignored.
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(std::uint8_t(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(UpdateLogWire, RowsRoundTripByteExact) {
  Bytes a = {0xAA}, b = {0xBB, 0xCC};
  // The rows only view a and b, so both must stay alive through the call. The third row has an
  // empty view, which covers the zero-length copy.
  Bytes body = encode_rows({Row{a, ORIGIN_LOCAL}, Row{b, ORIGIN_REMOTE}, Row{{}, ORIGIN_LOCAL}});
  // One literal per row: origin, four length bytes with the lowest first, then the update.
  EXPECT_EQ(hex(body), "0001000000aa" "0102000000bbcc" "0000000000");

  auto rows = decode_rows(body);
  ASSERT_TRUE(rows) << rows.error_text();
  ASSERT_EQ(rows->size(), 3u);
  // Spans have no equality operator, so the view is copied into a vector to compare.
  EXPECT_EQ(Bytes(rows->at(1).bytes.begin(), rows->at(1).bytes.end()), b);
  EXPECT_EQ(rows->at(1).origin, ORIGIN_REMOTE);
  EXPECT_TRUE(rows->at(2).bytes.empty());

  EXPECT_TRUE(encode_rows({}).empty());
  // An empty body is a valid append of zero rows, not a truncated header.
  auto none = decode_rows({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// One bad row fails the whole body: in the second case the first row is sound, yet the four bytes
// after it, one short of a header, turn the result into an error. The last case claims 4294967295
// bytes with none left, which a check that added the length to the offset could let wrap.
TEST(UpdateLogWire, MalformedRowsFailWithTheirTexts) {
  struct Case {
    const char* body;
    const char* error;
  } cases[] = {
      {"00", "update_log: a truncated row header"},
      {"0001000000aa 00000000", "update_log: a truncated row header"},  // four stray bytes
      {"0200000000", "update_log: unknown origin 2"},
      {"ff00000000", "update_log: unknown origin 255"},
      {"0003000000aabb", "update_log: a truncated row"},
      {"00ffffffff", "update_log: a truncated row"},
  };
  for (const auto& c : cases) {
    auto r = decode_rows(unhex(c.body));
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error_text(), c.error) << c.body;
  }
}

TEST(UpdateLogWire, AppendReplyByteExact) {
  Bytes out;
  encode_reply(AppendReply{OUTCOME_APPENDED, 3, 300, 0x0102, -2}, out);
  // 300 is 0x012c and so starts 2c 01; 0x0102 starts 02 01; -2 shows that the updated time keeps
  // its sign.
  EXPECT_EQ(hex(out), "00" "03000000" "2c01000000000000" "0201000000000000" "feffffffffffffff");
  ASSERT_EQ(out.size(), APPEND_REPLY_SIZE);

  Bytes missing;
  encode_reply(AppendReply{OUTCOME_NO_DOCUMENT, 0, 0, 0, 0}, missing);
  // 56 zero digits are the 28 bytes after the outcome, which makes 29 in all.
  EXPECT_EQ(hex(missing), "01" + std::string(56, '0'));
}

TEST(UpdateLogWire, FoldBodyForms) {
  Bytes snap = {1, 2, 3};
  Bytes plain = encode_fold_body(snap, std::nullopt);
  EXPECT_EQ(hex(plain), "03000000010203");
  auto p = decode_fold_body(plain);
  ASSERT_TRUE(p);
  EXPECT_EQ(Bytes(p->snapshot.begin(), p->snapshot.end()), snap);
  EXPECT_FALSE(p->search);

  Bytes with = encode_fold_body(snap, SearchText{"Héllo", "hello"});
  // The length is 6 for five letters because it counts bytes and é takes two. The folded text
  // follows with no length before it.
  EXPECT_EQ(hex(with), "03000000010203" "06000000" + hex(text_bytes("Héllo")) + hex(text_bytes("hello")));
  auto w = decode_fold_body(with);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->search);
  EXPECT_EQ(w->search->text, "Héllo");
  EXPECT_EQ(w->search->fold, "hello");

  // An empty text still carries its length and counts as search text.
  auto e = decode_fold_body(unhex("00000000 00000000"));
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->snapshot.empty());
  ASSERT_TRUE(e->search);
  EXPECT_EQ(e->search->text, "");
  EXPECT_EQ(e->search->fold, "");
}

// The cases go through the body from front to back: snapshot length, snapshot, text length, text,
// then the UTF-8 of each part. In the one with 62e282 the text is just 61, so index 1 counts
// within the folded part, where e2 82 lacks its third byte.
TEST(UpdateLogWire, MalformedFoldBodiesFailWithTheirTexts) {
  struct Case {
    const char* body;
    const char* error;
  } cases[] = {
      {"", "update_log_fold: a truncated snapshot"},
      {"030000", "update_log_fold: a truncated snapshot"},
      {"03000000 0102", "update_log_fold: a truncated snapshot"},
      {"01000000 01 020000", "update_log_fold: a truncated search text"},
      {"01000000 01 05000000 6162", "update_log_fold: a truncated search text"},
      {"01000000 01 02000000 61ff", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"01000000 01 01000000 61 62e282", "incomplete utf-8 byte sequence from index 1"},
      {"01000000 01 00000000 e0a041", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"01000000 01 00000000 eda080", "invalid utf-8 sequence of 1 bytes from index 0"},  // a surrogate
  };
  for (const auto& c : cases) {
    auto r = decode_fold_body(unhex(c.body));
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error_text(), c.error) << c.body;
  }
}

TEST(UpdateLogWire, ReadRecordByteExact) {
  DocRead read;
  read.status = STATUS_CONTENT;
  // 258 is 0x0102, so swapped bytes would show.
  read.updated_at = 258;
  read.meta.title = "T";
  read.meta.order = 3;
  read.epoch = 5;
  read.folded_seq = 7;
  read.snapshot = Bytes{0xAA};
  read.rows.push_back(LogRow{9, ORIGIN_REMOTE, {0xBB, 0xCC}});
  Bytes out;
  encode_read(read, out);
  const std::string meta = R"({"parentId":null,"title":"T","icon":null,"iconSymbol":null,"order":3.0})";
  // created_at is left unset, so its field is the minimum 64-bit value, whose only nonzero byte,
  // 80, comes last. 47 is 71, the byte length of the JSON.
  EXPECT_EQ(hex(out), "02" "0201000000000000" "0000000000000080" "47000000" + hex(text_bytes(meta)) +
                          "0500000000000000" "0700000000000000" "01000000aa" "01000000" "0900000000000000" "01"
                          "02000000bbcc");

  // No page: the empty title, no snapshot (0xFFFFFFFF alone) and no rows.
  Bytes none;
  encode_read(DocRead{}, none);
  const std::string empty_meta = R"({"parentId":null,"title":"","icon":null,"iconSymbol":null,"order":0.0})";
  // The 16 zeros are the updated time and the 32 are epoch and folded position. The JSON is one
  // byte shorter without the T, hence 46.
  EXPECT_EQ(hex(none), "00" + std::string(16, '0') + "0000000000000080" "46000000" + hex(text_bytes(empty_meta)) +
                           std::string(32, '0') + "ffffffff" "00000000");

  // An empty snapshot is length 0, not the missing marker.
  DocRead empty_snap;
  empty_snap.status = STATUS_CONTENT;
  empty_snap.snapshot = Bytes{};
  Bytes e;
  encode_read(empty_snap, e);
  // The last 16 digits are the snapshot length and the row count, four bytes each; a missing
  // snapshot would show ffffffff in the first half.
  EXPECT_EQ(hex(e).substr(hex(e).size() - 16), "0000000000000000");
}

TEST(UpdateLogWire, MetaJsonShape) {
  RowMeta m;
  m.parent_id = "P";
  m.title = "a \"q\" \n é";
  m.icon = "🙂";
  m.icon_symbol = "star";
  m.order = 0.1;
  // Quotes and the newline are escaped, while é and the emoji stay as raw UTF-8.
  EXPECT_EQ(encode_meta(m), R"({"parentId":"P","title":"a \"q\" \n é","icon":"🙂","iconSymbol":"star","order":0.1})");
  m = RowMeta{};
  m.order = std::numeric_limits<double>::infinity();
  EXPECT_EQ(encode_meta(m), R"({"parentId":null,"title":"","icon":null,"iconSymbol":null,"order":null})");
  m.order = -2.5e-7;
  // Compares the parsed number rather than its text, so the test does not depend on how the
  // exponent is written.
  EXPECT_EQ(nlohmann::json::parse(encode_meta(m))["order"].get<double>(), -2.5e-7);
  // Text from the store that is not UTF-8 still gives valid JSON.
  m.title = std::string("a\xff");
  // A lone ff can never occur in UTF-8; it is replaced during the dump, so the result still
  // parses.
  EXPECT_TRUE(nlohmann::json::accept(encode_meta(m)));
}

}  // namespace
}  // namespace nuvel::update_log
