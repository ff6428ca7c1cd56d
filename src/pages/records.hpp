#pragma once
// The records of page rows that cross the command channel. Keys are written in the records' field
// order, so they serialize into an insertion-ordered JSON value.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nuvel::pages {

using OrderedJson = nlohmann::ordered_json;

struct DocMetaRow {
  std::string id;
  std::optional<std::string> parent_id;
  std::string title;  // "Untitled" for a NULL title
  std::optional<std::string> icon;
  std::optional<std::string> icon_symbol;
  double order = 0;  // 0 for a NULL order
  bool online_only = false;
  bool offline_available = false;
};

struct DocLookupRow {
  std::string id;
  std::string workspace_id;  // empty when the row has none
  std::string title;
  std::optional<std::string> icon;
  std::optional<std::string> icon_symbol;
  bool trashed = false;
};

struct DocInfo {
  std::optional<std::int64_t> created_at;
  std::int64_t updated_at = 0;
};

struct DocWithContentRow {
  std::string id;
  std::optional<std::string> workspace_id;
};

struct WorkspacePlanStats {
  std::int64_t docs = 0;
  std::int64_t live_pages = 0;
  std::int64_t picture_bytes = 0;
  std::int64_t new_picture_bytes = 0;
  std::int64_t last_edit = 0;
};

struct CacheUsage {
  std::int64_t crdt_bytes = 0;
  std::int64_t attachment_bytes = 0;
  std::int64_t attachment_unsized = 0;
  std::int64_t downloaded_docs = 0;
  std::int64_t online_only_docs = 0;
  std::int64_t offline_available_docs = 0;
};

struct CacheEntryRow {
  std::string id;
  std::optional<std::string> workspace_id;
  std::optional<std::string> parent_id;
  bool offline_available = false;
  std::optional<std::int64_t> last_opened_at;
  std::int64_t crdt_bytes = 0;
  std::int64_t attachment_bytes = 0;
  bool cached = false;
  bool dirty = false;
};

void to_json(OrderedJson& j, const DocMetaRow& r);
void to_json(OrderedJson& j, const DocLookupRow& r);
void to_json(OrderedJson& j, const DocInfo& r);
void to_json(OrderedJson& j, const DocWithContentRow& r);
void to_json(OrderedJson& j, const WorkspacePlanStats& r);
void to_json(OrderedJson& j, const CacheUsage& r);
void to_json(OrderedJson& j, const CacheEntryRow& r);

// The list of page rows as the JSON text `to_json` would give, written a row at a time without
// building the JSON value first, nor a row's record when the rows come straight from the store:
// a workspace's list is the largest answer a window opening waits for.
class DocRowsWriter {
 public:
  // `rows`: how many rows are coming, to size the text once (more or fewer are fine).
  explicit DocRowsWriter(std::size_t rows = 0);
  void add(std::string_view id, std::optional<std::string_view> parent_id, std::string_view title,
           std::optional<std::string_view> icon, std::optional<std::string_view> icon_symbol, double order,
           bool online_only, bool offline_available);
  std::string finish();

 private:
  static constexpr std::size_t SAMPLE = 64;
  std::size_t rows_ = 0, added_ = 0;
  std::string out_;
};
std::string doc_meta_rows_json(const std::vector<DocMetaRow>& rows);

// The same rows by column, for the page tree at start, written a row at a time: `ids`, `titles`
// and `orders` one entry a row; `parents` the listed parent's position, the parent's id when it is
// not listed, or null; `icons` and `iconSymbols` flat [position, text, ...] pairs for the rows
// that have one; `onlineOnly` and `offlineAvailable` the positions of the rows marked so. Each
// key is written once for the whole list, not once a row, and a parent costs a few digits.
class DocColumnsWriter {
 public:
  void add(std::string_view id, std::optional<std::string_view> parent_id, std::string_view title,
           std::optional<std::string_view> icon, std::optional<std::string_view> icon_symbol, double order,
           bool online_only, bool offline_available);
  // With `total`, the whole listing's count as a last key: the rows written are its first ones.
  std::string finish(std::optional<std::int64_t> total = std::nullopt);

 private:
  static constexpr std::size_t NO_PARENT = std::size_t(-1);
  std::string ids_, titles_, orders_, icons_, icon_symbols_, online_only_, offline_available_;
  std::string id_text_, parent_text_;  // every id and parent id, end to end
  std::vector<std::pair<std::size_t, std::size_t>> spans_, parents_;  // offset and length in those
};

// An optional value as JSON: the value, or null (optional fields are always present).
template <class T>
OrderedJson or_null(const std::optional<T>& v) {
  return v ? OrderedJson(*v) : OrderedJson(nullptr);
}

}  // namespace nuvel::pages
