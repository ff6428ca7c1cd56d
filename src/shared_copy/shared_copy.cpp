/*
 * Adds a set of new pages, with their search texts and pictures, to a workspace in one go. The
 * from_json functions turn the request into records, and create_many writes them. It first checks
 * the batch and decodes every page's state and search text, keeping the results in lists that run
 * parallel to the pages. Only then does it open a transaction, so bad input is mostly refused
 * before anything is written, and a later failure undoes the whole copy.
 */
#include "shared_copy/shared_copy.hpp"

#include <set>

#include "attachments/rows.hpp"
#include "commands/record_fields.hpp"
#include "core/base64.hpp"
#include "pages/docs.hpp"
#include "pages/ids.hpp"
#include "search/search.hpp"

namespace nuvel::shared_copy {

using commands::RecordFields;
using std::optional;
using std::string;
using store::Db;

namespace {

// A picture row of one of the new pages.
bool is_picture_of(std::string_view path, const std::set<std::string_view>& ids) {
  auto page = attachments::page_of(path);
  return page && ids.count(*page);
}

}  // namespace

Result<NewPage> NewPage::from_json(const Json& j) {
  // The 11 matches the fields fetched below at positions 0 to 10; a field added to that run
  // changes both.
  RecordFields f(j, 11);
  NUVEL_CHECK(f.shape());
  NewPage p;
  NUVEL_TRY(p.id, f.get<string>("id", 0));
  NUVEL_TRY(p.parent_id, f.get<optional<string>>("parentId", 1));
  NUVEL_TRY(p.title, f.get<string>("title", 2));
  NUVEL_TRY(p.icon, f.get<optional<string>>("icon", 3));
  NUVEL_TRY(p.icon_symbol, f.get<optional<string>>("iconSymbol", 4));
  NUVEL_TRY(p.order, f.get<double>("order", 5));
  NUVEL_TRY(p.crdt_state_b64, f.get<string>("crdtStateB64", 6));
  NUVEL_TRY(p.body_text, f.get<optional<string>>("bodyText", 7));
  NUVEL_TRY(p.body_text_v, f.get<optional<std::int64_t>>("bodyTextV", 8));
  NUVEL_TRY(p.body_fold, f.get<optional<string>>("bodyFold", 9));
  NUVEL_TRY(p.fold_version, f.get<optional<std::int64_t>>("foldVersion", 10));
  // These four fields have no position and are found by name only, so a record that is not an
  // object leaves them at their defaults. Absent and null mean the same, and a number such as 5.0
  // is refused because it is not stored as an integer.
  if (j.is_object()) {
    for (auto [key, field] : {std::pair{"createdAt", &p.created_at}, std::pair{"updatedAt", &p.updated_at}}) {
      auto it = j.find(key);
      if (it == j.end() || it->is_null()) continue;
      if (!it->is_number_integer()) return error(std::string("field ") + key + ": expected an integer");
      *field = it->get<std::int64_t>();
    }
    if (auto it = j.find("titleFold"); it != j.end() && !it->is_null()) {
      if (!it->is_string()) return error("field titleFold: expected a string");
      p.title_fold = it->get<string>();
    }
    // The fold and its version are read independently here; create_many refuses one without the
    // other.
    if (auto it = j.find("titleFoldV"); it != j.end() && !it->is_null()) {
      if (!it->is_number_integer()) return error("field titleFoldV: expected an integer");
      p.title_fold_v = it->get<std::int64_t>();
    }
  }
  return p;
}

Result<NewPicture> NewPicture::from_json(const Json& j) {
  RecordFields f(j, 2);
  NUVEL_CHECK(f.shape());
  NewPicture p;
  NUVEL_TRY(p.rel_path, f.get<string>("relPath", 0));
  NUVEL_TRY(p.hash, f.get<string>("hash", 1));
  return p;
}

Result<std::uint64_t> create_many(Db& db, std::string_view workspace_id, const std::vector<NewPage>& pages,
                                  const std::vector<NewPicture>& pictures) {
  NUVEL_CHECK(pages::check_workspace_id(workspace_id));
  {
    NUVEL_TRY(auto st, db.prepare("SELECT EXISTS (SELECT 1 FROM shares WHERE space = ?1)"));
    st.bind(1, workspace_id);
    // SELECT EXISTS gives exactly one row, 0 or 1, so only a failed step needs handling.
    NUVEL_CHECK(st.step());
    if (st.int64(0) != 0) return error("a copy never goes into a shared space");
  }
  // The set holds views into the strings of pages, which must stay unchanged while it is in use.
  // Ids a, b, a leave 2 entries for 3 pages, which is how a repeat is noticed.
  std::set<std::string_view> ids;
  for (const auto& p : pages) ids.insert(p.id);
  if (ids.size() < pages.size()) return error("a page id appears twice in the copy");
  for (const auto& pic : pictures)
    if (!is_picture_of(pic.rel_path, ids)) return error("not a picture of the copy: " + pic.rel_path);
  std::vector<std::vector<std::uint8_t>> states;
  std::vector<std::optional<pages::SearchText>> texts;
  states.reserve(pages.size());
  texts.reserve(pages.size());
  for (const auto& p : pages) {
    if (p.title_fold.has_value() != p.title_fold_v.has_value())
      return error("a title fold and its version must be given together");
    if (p.title_fold_v && *p.title_fold_v < 1)
      return error("title fold version must be 1 or more, got " + std::to_string(*p.title_fold_v));
    NUVEL_TRY(auto search, pages::search_text_from(p.body_text, p.body_text_v, p.body_fold, p.fold_version));
    if (search) {
      NUVEL_CHECK(search::check_version(search->body_text_v));
      NUVEL_CHECK(search::check_version(search->fold_version));
      // The id is checked here because the text row carrying it is written before insert_document
      // is called for the page.
      NUVEL_CHECK(pages::check_page_id(p.id));
    }
    // Pushed even when the page has no search text, so that texts[i] still belongs to pages[i].
    texts.push_back(std::move(search));
    NUVEL_TRY(auto bytes, base64::decode(p.crdt_state_b64));
    states.push_back(std::move(bytes));
  }
  // A page's search text goes in before the page, so that the page's insert indexes its title and
  // text as one entry; text written after the page would be indexed twice more (out with the entry
  // made without it, then in), and a title fold set afterwards twice again.
  NUVEL_TRY(auto text_st, db.prepare("INSERT INTO doc_texts (doc_id, body_text, body_text_v, fold_body, fold_body_v) "
                                     "VALUES (?1, ?2, ?3, ?4, ?5)"));

  // Every early return from here to the commit leaves the transaction uncommitted, which takes
  // back the pages already inserted.
  NUVEL_TRY(auto tx, store::Transaction::begin(db));
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const auto& p = pages[i];
    if (const auto& search = texts[i]) {
      text_st.reset();
      text_st.bind(1, p.id).bind(2, search->body_text).bind(3, search->body_text_v);
      text_st.bind(4, search->body_fold).bind(5, search->fold_version);
      NUVEL_CHECK(text_st.run());
    }
    // The values are matched to NewDoc's members by position, so their order must follow its
    // declaration. The decoded state is moved out, leaving states[i] spent; each index is visited
    // once.
    pages::NewDoc doc{p.id,    string(workspace_id), p.parent_id,  p.title,      p.icon,       p.icon_symbol,
                      p.order, std::move(states[i]), p.created_at, p.updated_at, p.title_fold, p.title_fold_v};
    NUVEL_CHECK(pages::insert_document(db, doc, pages::now_ms()));
  }
  // Pictures share the pages' transaction, so one that cannot be recorded undoes the pages as
  // well.
  for (const auto& pic : pictures) NUVEL_CHECK(attachments::record_attachment(db, pic.rel_path, pic.hash));
  NUVEL_CHECK(tx.commit());
  // Pictures are not part of the count, and an empty list of pages gives 0.
  return std::uint64_t(pages.size());
}

}  // namespace nuvel::shared_copy
