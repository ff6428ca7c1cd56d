#pragma once
// The update log's byte formats, shared byte for byte with the page's coders. Every integer is
// little-endian.
//
// Rows of an append (the whole body of `update_log_append`): zero or more rows back to back, with
// nothing before, between or after them; an empty body is zero rows.
//
//   offset  size  field
//   0       1     origin: 0 local, 1 remote (anything else is refused)
//   1       4     n: length of the update, unsigned
//   5       n     one Yjs update (version-1 encoding; opaque here)
//
// Append reply (the answer of `update_log_append`): 29 bytes, then, only when the outcome is 0
// and the page asked for it, one read record up to the end.
//
//   0       1     outcome: 0 appended, 1 no such page, 2 the page's content is not on this machine
//   1       4     rows: the page's rows now in the log, unsigned
//   5       8     row bytes: total length of those rows' updates (never negative)
//   13      8     snapshot bytes: length of the page's snapshot; 0 when none or no page
//   21      8     updated time: the page version after the append, signed; 0 when no page
//   29      rest  optional read record
//
// Fold body (the whole body of `update_log_fold`):
//
//   0       4     n: snapshot length, unsigned
//   4       n     the new snapshot (one Yjs update holding the whole document)
//   4+n     4     t: search text length; present only when search text is sent
//   8+n     t     the page's search text, UTF-8
//   8+n+t   rest  the folded search text, UTF-8 (may be empty)
//
// A body that ends exactly after the snapshot carries no search text. An empty search text still
// has its 4-byte length and counts as search text.
//
// Read record (the whole answer of `ydoc_read`, and the tail of an append reply):
//
//   1 byte   status: 0 no page, 1 no content, 2 content
//   8        updated time, signed
//   8        created time, signed; the minimum 64-bit value when the page has none
//   4 + m    meta: compact UTF-8 JSON {"parentId","title","icon","iconSymbol","order"} in that order
//   8        epoch of the page's log (microseconds), signed; 0 without a log row
//   8        folded position of the page's log, signed; 0 without a log row
//   4 + s    snapshot; s = 0xFFFFFFFF (and no bytes) when there is none
//   4        r: number of rows, unsigned
//   r times  seq (8, signed), origin (1: 0 local, 1 remote), length k (4, unsigned), k bytes
//
// Rows are in seq order; status 0 and 1 carry no rows.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace nuvel::update_log {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline constexpr std::uint8_t ORIGIN_LOCAL = 0;
inline constexpr std::uint8_t ORIGIN_REMOTE = 1;

inline constexpr std::uint8_t OUTCOME_APPENDED = 0;
inline constexpr std::uint8_t OUTCOME_NO_DOCUMENT = 1;
inline constexpr std::uint8_t OUTCOME_NO_CONTENT = 2;

inline constexpr std::uint8_t STATUS_NO_DOCUMENT = 0;
inline constexpr std::uint8_t STATUS_NO_CONTENT = 1;
inline constexpr std::uint8_t STATUS_CONTENT = 2;

inline constexpr std::size_t APPEND_REPLY_SIZE = 29;
inline constexpr std::int64_t MISSING_TIME = INT64_MIN;
inline constexpr std::uint32_t MISSING_BLOB = 0xFFFFFFFF;

// One update of an append request; `bytes` points into the request body.
struct Row {
  ByteView bytes;
  std::uint8_t origin = ORIGIN_LOCAL;
};

// A row read back from the log.
struct LogRow {
  std::int64_t seq = 0;
  std::uint8_t origin = ORIGIN_LOCAL;
  Bytes bytes;
};

struct RowMeta {
  std::optional<std::string> parent_id;
  std::string title;
  std::optional<std::string> icon;
  std::optional<std::string> icon_symbol;
  double order = 0;
};

struct DocRead {
  std::uint8_t status = STATUS_NO_DOCUMENT;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> created_at;
  RowMeta meta;
  std::int64_t epoch = 0;
  std::int64_t folded_seq = 0;
  std::optional<Bytes> snapshot;
  std::vector<LogRow> rows;
};

struct AppendReply {
  std::uint8_t outcome = OUTCOME_APPENDED;
  std::uint32_t rows = 0;
  std::int64_t row_bytes = 0;
  std::int64_t snapshot_bytes = 0;
  std::int64_t updated_at = 0;
};

struct SearchText {
  std::string text;
  std::string fold;
};

struct FoldBody {
  ByteView snapshot;  // points into the request body
  std::optional<SearchText> search;
};

// Splits an append body into rows. Errors: "update_log: a truncated row header",
// "update_log: unknown origin N", "update_log: a truncated row".
Result<std::vector<Row>> decode_rows(ByteView body);
// The page's encoder, kept here for tests and tools.
Bytes encode_rows(const std::vector<Row>& rows);

// Splits a fold body. Errors: "update_log_fold: a truncated snapshot",
// "update_log_fold: a truncated search text", or the UTF-8 check's own text.
Result<FoldBody> decode_fold_body(ByteView body);
Bytes encode_fold_body(ByteView snapshot, const std::optional<SearchText>& search);

void encode_reply(const AppendReply& reply, Bytes& out);
// The meta as compact JSON, keys in the record's order; "{}" should it ever fail to encode.
std::string encode_meta(const RowMeta& meta);
void encode_read(const DocRead& read, Bytes& out);

// Checks UTF-8 the way the standard decoder reports it ("invalid utf-8 sequence of 1 bytes from
// index 3", "incomplete utf-8 byte sequence from index 5").
Status check_utf8(std::string_view text);

}  // namespace nuvel::update_log
