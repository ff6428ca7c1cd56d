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
