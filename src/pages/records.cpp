#include "pages/records.hpp"

namespace nuvel::pages {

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

// Strings and numbers go through the library's own writer, so the text matches to the byte
// (escapes, invalid UTF-8 replaced, number forms).
void put(std::string& out, const OrderedJson& scalar) {
  out += scalar.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

void put_string(std::string& out, const std::string& text) {
  bool plain = true;
  for (unsigned char c : text) plain = plain && c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
  if (!plain) return put(out, text);
  out += '"';
  out += text;
  out += '"';
}

void put_optional(std::string& out, const std::optional<std::string>& text) {
  if (text) put_string(out, *text);
  else out += "null";
}

}  // namespace

std::string doc_meta_rows_json(const std::vector<DocMetaRow>& rows) {
  std::string out;
  out.reserve(rows.size() * 180 + 2);
  out += '[';
  for (std::size_t i = 0; i < rows.size(); i++) {
    const auto& r = rows[i];
    if (i > 0) out += ',';
    out += "{\"id\":";
    put_string(out, r.id);
    out += ",\"parentId\":";
    put_optional(out, r.parent_id);
    out += ",\"title\":";
    put_string(out, r.title);
    out += ",\"icon\":";
    put_optional(out, r.icon);
    out += ",\"iconSymbol\":";
    put_optional(out, r.icon_symbol);
    out += ",\"order\":";
    put(out, r.order);
    out += ",\"onlineOnly\":";
    out += r.online_only ? "true" : "false";
    out += ",\"offlineAvailable\":";
    out += r.offline_available ? "true" : "false";
    out += '}';
  }
  out += ']';
  return out;
}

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
