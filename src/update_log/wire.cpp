/*
 * Cuts request bodies into rows or fold parts, and builds the bodies, replies and read records
 * sent the other way. Decoders compare a length with the bytes left before slicing, and the row
 * and snapshot views they return point into the caller's buffer, which must outlive them; search
 * text is checked as UTF-8 and copied. Encoders append through the small put helpers, so the order
 * of the calls is the layout, and a reordered call changes the format.
 */
#include "update_log/wire.hpp"

#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

namespace nuvel::update_log {

namespace {

// Does no bounds check, so callers must first know that four bytes are there. Shifting byte by
// byte gives the same value on any host: 2c 01 00 00 reads as 300.
std::uint32_t read_u32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Appends by growing once and writing in place (also keeps GCC 12's overflow warnings quiet,
// which misfire on byte-wise push_back into a vector it believes empty).
std::uint8_t* grow(Bytes& out, std::size_t n) {
  // The old size is taken before the resize, since it is where the new bytes start. The returned
  // pointer holds only until the next growth, which may move the buffer.
  std::size_t at = out.size();
  out.resize(at + n);
  return out.data() + at;
}
void put_u8(Bytes& out, std::uint8_t v) { *grow(out, 1) = v; }
void put_u32(Bytes& out, std::uint32_t v) {
  std::uint8_t* p = grow(out, 4);
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}
void put_i64(Bytes& out, std::int64_t v) {
  // The unsigned copy keeps the bit pattern, so -2 goes out as fe followed by seven ff bytes.
  auto u = std::uint64_t(v);
  std::uint8_t* p = grow(out, 8);
  for (int i = 0; i < 8; ++i) p[i] = std::uint8_t(u >> (8 * i));
}
void put_bytes(Bytes& out, const void* data, std::size_t n) {
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (n != 0) std::memcpy(grow(out, n), data, n);
}
void put_bytes(Bytes& out, ByteView b) { put_bytes(out, b.data(), b.size()); }
void put_bytes(Bytes& out, std::string_view s) { put_bytes(out, s.data(), s.size()); }

}  // namespace

Result<std::vector<Row>> decode_rows(ByteView body) {
  std::vector<Row> rows;
  std::size_t at = 0;
  while (at < body.size()) {
    // Since at never passes the end, this subtraction cannot wrap, whereas a sum with a length
    // taken from the body could.
    if (body.size() - at < 5) return error("update_log: a truncated row header");
    std::uint8_t origin = body[at];
    if (origin >= 2) return error("update_log: unknown origin " + std::to_string(origin));
    std::uint32_t n = read_u32(body.data() + at + 1);
    if (body.size() - at - 5 < n) return error("update_log: a truncated row");
    rows.push_back(Row{body.subspan(at + 5, n), origin});
    // Widening n first keeps the sum out of 32-bit arithmetic, where a length near the maximum
    // would wrap and move the cursor backwards.
    at += 5 + std::size_t(n);
  }
  return rows;
}

Bytes encode_rows(const std::vector<Row>& rows) {
  std::size_t size = 0;
  // Five bytes of header per row, so the reserve covers the whole body and the puts below do not
  // reallocate.
  for (const auto& r : rows) size += 5 + r.bytes.size();
  Bytes out;
  out.reserve(size);
  for (const auto& r : rows) {
    put_u8(out, r.origin);
    put_u32(out, std::uint32_t(r.bytes.size()));
    put_bytes(out, r.bytes);
  }
  return out;
}

Status check_utf8(std::string_view text) {
  auto s = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t n = text.size();
  // Stays on the lead byte until the whole sequence has passed, so both messages give the index
  // where the sequence starts.
  std::size_t i = 0;
  auto invalid = [&](int len) {
    return error("invalid utf-8 sequence of " + std::to_string(len) + " bytes from index " + std::to_string(i));
  };
  auto incomplete = [&] { return error("incomplete utf-8 byte sequence from index " + std::to_string(i)); };
  while (i < n) {
    std::uint8_t b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    // 80 to BF cannot lead, C0 and C1 could only begin overlong forms, and F5 upwards would pass
    // U+10FFFF; these get width 0.
    int width = (b >= 0xC2 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3 : (b >= 0xF0 && b <= 0xF4) ? 4 : 0;
    if (width == 0) return invalid(1);
    // The second byte's range depends on the lead, which rules out overlongs, surrogates and
    // values past U+10FFFF.
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b == 0xE0) lo = 0xA0;
    else if (b == 0xED) hi = 0x9F;
    else if (b == 0xF0) lo = 0x90;
    else if (b == 0xF4) hi = 0x8F;
    for (int k = 1; k < width; ++k) {
      // The end is tested before each byte, so a wrong byte that is present counts as invalid and
      // only a good prefix cut short as incomplete. The invalid length is the number of good
      // bytes: e0 a0 41 reports 2.
      if (i + k >= n) return incomplete();
      std::uint8_t c = s[i + k];
      bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
      if (!ok) return invalid(k);
    }
    i += width;
  }
  return {};
}

Result<FoldBody> decode_fold_body(ByteView body) {
  if (body.size() < 4) return error("update_log_fold: a truncated snapshot");
  std::uint32_t n = read_u32(body.data());
  if (body.size() - 4 < n) return error("update_log_fold: a truncated snapshot");
  FoldBody out;
  out.snapshot = body.subspan(4, n);
  std::size_t at = 4 + std::size_t(n);
  // Ending here leaves search unset, which differs from a zero text length followed by nothing:
  // that yields two empty strings.
  if (at == body.size()) return out;
  if (body.size() - at < 4) return error("update_log_fold: a truncated search text");
  std::uint32_t t = read_u32(body.data() + at);
  at += 4;
  if (body.size() - at < t) return error("update_log_fold: a truncated search text");
  std::string_view text(reinterpret_cast<const char*>(body.data() + at), t);
  // The folded text has no length of its own; it takes whatever remains after the text.
  std::string_view fold(reinterpret_cast<const char*>(body.data() + at + t), body.size() - at - t);
  // The two parts are checked apart, so a character cannot straddle their boundary and a reported
  // index counts from the start of its own part.
  NUVEL_CHECK(check_utf8(text));
  NUVEL_CHECK(check_utf8(fold));
  out.search = SearchText{std::string(text), std::string(fold)};
  return out;
}

Bytes encode_fold_body(ByteView snapshot, const std::optional<SearchText>& search) {
  Bytes out;
  put_u32(out, std::uint32_t(snapshot.size()));
  put_bytes(out, snapshot);
  if (search) {
    put_u32(out, std::uint32_t(search->text.size()));
    put_bytes(out, std::string_view(search->text));
    put_bytes(out, std::string_view(search->fold));
  }
  return out;
}

// Appends to out without clearing it, so a read record can follow in the same buffer.
void encode_reply(const AppendReply& reply, Bytes& out) {
  put_u8(out, reply.outcome);
  put_u32(out, reply.rows);
  put_i64(out, reply.row_bytes < 0 ? 0 : reply.row_bytes);
  put_i64(out, reply.snapshot_bytes);
  put_i64(out, reply.updated_at);
}

std::string encode_meta(const RowMeta& meta) {
  // ordered_json keeps the keys in insertion order; the page relies on this exact shape.
  nlohmann::ordered_json j;
  j["parentId"] = meta.parent_id ? nlohmann::ordered_json(*meta.parent_id) : nlohmann::ordered_json(nullptr);
  j["title"] = meta.title;
  j["icon"] = meta.icon ? nlohmann::ordered_json(*meta.icon) : nlohmann::ordered_json(nullptr);
  j["iconSymbol"] = meta.icon_symbol ? nlohmann::ordered_json(*meta.icon_symbol) : nlohmann::ordered_json(nullptr);
  // JSON has no number for infinity or NaN, so these become null.
  j["order"] = std::isfinite(meta.order) ? nlohmann::ordered_json(meta.order) : nlohmann::ordered_json(nullptr);
  try {
    // Indent -1 gives one compact line, false leaves non-ASCII characters unescaped, and replace
    // puts U+FFFD in place of invalid UTF-8 instead of throwing.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const nlohmann::json::exception&) {
    return "{}";
  }
}

void encode_read(const DocRead& read, Bytes& out) {
  put_u8(out, read.status);
  put_i64(out, read.updated_at);
  put_i64(out, read.created_at.value_or(MISSING_TIME));
  // Built before anything of it is written, because its byte length goes first.
  std::string meta = encode_meta(read.meta);
  put_u32(out, std::uint32_t(meta.size()));
  put_bytes(out, std::string_view(meta));
  put_i64(out, read.epoch);
  put_i64(out, read.folded_seq);
  if (read.snapshot) {
    put_u32(out, std::uint32_t(read.snapshot->size()));
    put_bytes(out, *read.snapshot);
  } else {
    // The marker stands where the length would be and no bytes follow; a present but empty
    // snapshot writes length 0.
    put_u32(out, MISSING_BLOB);
  }
  put_u32(out, std::uint32_t(read.rows.size()));
  // Rows go out as the vector holds them; nothing here sorts, so the caller must supply them in
  // seq order.
  for (const auto& row : read.rows) {
    put_i64(out, row.seq);
    put_u8(out, row.origin);
    put_u32(out, std::uint32_t(row.bytes.size()));
    put_bytes(out, row.bytes);
  }
}

}  // namespace nuvel::update_log
