/*
 * Turns page rows and usage totals into JSON text whose keys keep a fixed order. Small records
 * become ordered JSON values through the `to_json` overloads, while page lists are written
 * straight into strings by two writers, one row by row and one column by column. Both writers take
 * one `add` for each row and then `finish`. The row writer gives its text away at that point, and
 * the column writer uses it to resolve parents, which needs all the ids.
 */
#include "pages/records.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "store/json_text.hpp"

namespace nuvel::pages {

using namespace std::string_view_literals;

// `DocRowsWriter::add` spells out the same keys in the same order by hand, so a change to one must
// be made in the other.
void to_json(OrderedJson& j, const DocMetaRow& r) {
  j = OrderedJson::object();
  j["id"] = r.id;
  j["parentId"] = or_null(r.parent_id);
  j["title"] = r.title;
  j["icon"] = or_null(r.icon);
  j["iconSymbol"] = or_null(r.icon_symbol);
  j["order"] = r.order;
  j["onlineOnly"] = r.online_only;
  j["offlineAvailable"] = r.offline_available;
}

namespace {

// Numbers go through the library's own writer, so their text matches to the byte.
void put(std::string& out, const OrderedJson& scalar) {
  // A NaN or an infinity has no JSON form, and the library writes it as null.
  out += scalar.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

// The library writes a whole number below 10^15 as its digits and ".0" (and -0 as "-0.0"); only
// the others need its writer.
void put_double(std::string& out, double value) {
  // The range test comes first because converting a double that doesn't fit into an int64 is
  // undefined; NaN fails it too. So 2.0 takes the short path and gives "2.0", while 1.5 becomes 1,
  // no longer compares equal and goes to the library.
  if (value > -1.0e15 && value < 1.0e15 && value == double(std::int64_t(value)) &&
      !(value == 0 && std::signbit(value))) {
    // At most 15 digits and a sign are written, so the buffer can't run out. `to_chars` adds no
    // terminator, hence the append by range.
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, std::int64_t(value)).ptr;
    out.append(digits, end);
    out += ".0"sv;
  } else {
    put(out, value);
  }
}

void put_text_or_null(std::string& out, std::optional<std::string_view> text) {
  if (text)
    store::append_json_string(out, *text);
  else
    out += "null"sv;
}

// The view borrows the row's string and must not outlive it.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

}  // namespace

// The text is sized once for all the rows, from the first rows' length with a margin: grown as
// it is written, its copies and fresh pages cost more than writing the rows.
DocRowsWriter::DocRowsWriter(std::size_t rows) : rows_(rows) {
  // Room for at most 64 rows of 256 bytes plus the brackets: 10 rows reserve 2562 bytes, 1000 rows
  // only 16386 until real lengths are known.
  out_.reserve(std::min<std::size_t>(rows, SAMPLE) * 256 + 2);
  out_ += '[';
}

void DocRowsWriter::add(std::string_view id, std::optional<std::string_view> parent_id, std::string_view title,
                        std::optional<std::string_view> icon, std::optional<std::string_view> icon_symbol, double order,
                        bool online_only, bool offline_available) {
  // Runs once, when row 64 arrives and 63 are written. If those take 12800 bytes, that is 200 a
  // row, and for 1000 rows 200 * 1000 * 5 / 4 + 2 = 250002 bytes are reserved. A low estimate only
  // costs a later growth.
  if (++added_ == SAMPLE && rows_ > SAMPLE) out_.reserve(out_.size() / SAMPLE * rows_ * 5 / 4 + 2);
  // More than the opening bracket means that a row came before.
  if (out_.size() > 1) out_ += ',';
  out_ += "{\"id\":"sv;
  store::append_json_string(out_, id);
  out_ += ",\"parentId\":"sv;
  put_text_or_null(out_, parent_id);
  out_ += ",\"title\":"sv;
  store::append_json_string(out_, title);
  out_ += ",\"icon\":"sv;
  put_text_or_null(out_, icon);
  out_ += ",\"iconSymbol\":"sv;
  put_text_or_null(out_, icon_symbol);
  out_ += ",\"order\":"sv;
  put_double(out_, order);
  // Indexed by the two flags as binary digits: online only without offline available is 1 * 2 + 0
  // = 2. Each entry also closes the row's brace.
  static constexpr std::string_view MARKS[] = {
      R"(,"onlineOnly":false,"offlineAvailable":false})"sv, R"(,"onlineOnly":false,"offlineAvailable":true})"sv,
      R"(,"onlineOnly":true,"offlineAvailable":false})"sv, R"(,"onlineOnly":true,"offlineAvailable":true})"sv};
  out_ += MARKS[int(online_only) * 2 + int(offline_available)];
}

// Moves the text out, so the writer is spent afterwards. Without rows the result is "[]".
std::string DocRowsWriter::finish() {
  out_ += ']';
  return std::move(out_);
}

std::string doc_meta_rows_json(const std::vector<DocMetaRow>& rows) {
  DocRowsWriter writer(rows.size());
  for (const auto& r : rows)
    writer.add(r.id, view(r.parent_id), r.title, view(r.icon), view(r.icon_symbol), r.order, r.online_only,
               r.offline_available);
  return writer.finish();
}

namespace {

void put_number(std::string& out, double value) {
  // Whole numbers in the safe range read back the same without the library's ".0".
  if (value > -9.0e15 && value < 9.0e15 && value == double(std::int64_t(value)) && !(value == 0 && std::signbit(value))) {
    // The limit lies just below 2^53, up to which a double holds whole numbers exactly. Here 3.0
    // becomes "3", where `put_double` writes "3.0".
    out += std::to_string(std::int64_t(value));
  } else {
    put(out, value);
  }
}

// Call it before an entry is appended. It relies on no entry being empty text, which holds because
// even an empty string is written with its quotes.
void separate(std::string& column) {
  if (!column.empty()) column += ',';
}

}  // namespace

void DocColumnsWriter::add(std::string_view id, std::optional<std::string_view> parent_id, std::string_view title,
                           std::optional<std::string_view> icon, std::optional<std::string_view> icon_symbol,
                           double order, bool online_only, bool offline_available) {
  // The row's position, counted from 0, which the sparse columns below refer to.
  const std::size_t at = spans_.size();
  // The offset is taken before the id is appended. Offsets are kept instead of views because the
  // text may move in memory as it grows.
  spans_.emplace_back(id_text_.size(), id.size());
  id_text_ += id;
  separate(ids_);
  store::append_json_string(ids_, id);
  separate(titles_);
  store::append_json_string(titles_, title);
  separate(orders_);
  put_number(orders_, order);
  if (parent_id) {
    // Only noted here, since a parent may be listed after its child; `finish` turns it into a
    // position.
    parents_.emplace_back(parent_text_.size(), parent_id->size());
    parent_text_ += *parent_id;
  } else {
    parents_.emplace_back(NO_PARENT, 0);
  }
  // A row without the value adds nothing. An icon "x" on row 4 adds `4,"x"` to its column.
  for (auto [column, text] : {std::pair{&icons_, icon}, std::pair{&icon_symbols_, icon_symbol}}) {
    if (!text) continue;
    separate(*column);
    *column += std::to_string(at);
    *column += ',';
    store::append_json_string(*column, *text);
  }
  for (auto [column, marked] : {std::pair{&online_only_, online_only}, std::pair{&offline_available_, offline_available}}) {
    if (!marked) continue;
    separate(*column);
    *column += std::to_string(at);
  }
}

std::string DocColumnsWriter::finish(std::optional<std::int64_t> total) {
  // The keys are views into `id_text_`, which must stay unchanged while the map is in use.
  std::unordered_map<std::string_view, std::size_t> position;
  position.reserve(spans_.size());
  // A repeated id: its first row.
  for (std::size_t i = 0; i < spans_.size(); i++) position.emplace(std::string_view(id_text_).substr(spans_[i].first, spans_[i].second), i);
  std::string parents;
  parents.reserve(parents_.size() * 6);
  for (auto [offset, length] : parents_) {
    separate(parents);
    if (offset == NO_PARENT) {
      parents += "null";
      continue;
    }
    std::string_view parent = std::string_view(parent_text_).substr(offset, length);
    // For ids A, B, C with parents none, A and X, the column reads `null,0,"X"`. A position is a
    // bare number and an id is quoted, so the two can't be confused.
    auto listed = position.find(parent);
    if (listed == position.end()) store::append_json_string(parents, parent);
    else parents += std::to_string(listed->second);
  }
  std::string out;
  out.reserve(ids_.size() + titles_.size() + orders_.size() + parents.size() + icons_.size() + icon_symbols_.size() +
              online_only_.size() + offline_available_.size() + 128);
  for (auto [name, column] : {std::pair{"ids", &ids_}, std::pair{"titles", &titles_}, std::pair{"orders", &orders_},
                              std::pair{"parents", &parents}, std::pair{"icons", &icons_},
                              std::pair{"iconSymbols", &icon_symbols_}, std::pair{"onlineOnly", &online_only_},
                              std::pair{"offlineAvailable", &offline_available_}}) {
    // The first key opens the object and later ones follow a comma. A column without entries still
    // appears, as `[]`.
    out += out.empty() ? "{\"" : ",\"";
    out += name;
    out += "\":[";
    out += *column;
    out += ']';
  }
  // Without a total the key is left out, not written as null.
  if (total) out += ",\"total\":" + std::to_string(*total);
  out += '}';
  return out;
}

// A missing workspace arrives here as an empty string and is written as "", unlike the records
// below that write null.
void to_json(OrderedJson& j, const DocLookupRow& r) {
  j = OrderedJson::object();
  j["id"] = r.id;
  j["workspaceId"] = r.workspace_id;
  j["title"] = r.title;
  j["icon"] = or_null(r.icon);
  j["iconSymbol"] = or_null(r.icon_symbol);
  j["trashed"] = r.trashed;
}

void to_json(OrderedJson& j, const DocInfo& r) {
  j = OrderedJson::object();
  j["createdAt"] = or_null(r.created_at);
  j["updatedAt"] = r.updated_at;
}

void to_json(OrderedJson& j, const DocWithContentRow& r) {
  j = OrderedJson::object();
  j["id"] = r.id;
  j["workspaceId"] = or_null(r.workspace_id);
}

void to_json(OrderedJson& j, const WorkspacePlanStats& r) {
  j = OrderedJson::object();
  j["docs"] = r.docs;
  j["livePages"] = r.live_pages;
  j["pictureBytes"] = r.picture_bytes;
  j["newPictureBytes"] = r.new_picture_bytes;
  j["lastEdit"] = r.last_edit;
}

void to_json(OrderedJson& j, const CacheUsage& r) {
  j = OrderedJson::object();
  j["crdtBytes"] = r.crdt_bytes;
  j["attachmentBytes"] = r.attachment_bytes;
  j["attachmentUnsized"] = r.attachment_unsized;
  j["downloadedDocs"] = r.downloaded_docs;
  j["onlineOnlyDocs"] = r.online_only_docs;
  j["offlineAvailableDocs"] = r.offline_available_docs;
}

// The workspace, the parent and the last opening may be null, but their keys are still written, so
// each entry has the same nine keys.
void to_json(OrderedJson& j, const CacheEntryRow& r) {
  j = OrderedJson::object();
  j["id"] = r.id;
  j["workspaceId"] = or_null(r.workspace_id);
  j["parentId"] = or_null(r.parent_id);
  j["offlineAvailable"] = r.offline_available;
  j["lastOpenedAt"] = or_null(r.last_opened_at);
  j["crdtBytes"] = r.crdt_bytes;
  j["attachmentBytes"] = r.attachment_bytes;
  j["cached"] = r.cached;
  j["dirty"] = r.dirty;
}

}  // namespace nuvel::pages
