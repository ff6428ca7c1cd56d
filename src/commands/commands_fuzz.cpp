// Fuzz target for the command channel as the page reaches it: a request (command name, headers,
// body) turned into a call, its headers and arguments read by every decoder, then dispatched to the
// commands that work on the store alone, over a real keyed store. Input layout, as text:
//
//   <command name>\n
//   <header name>: <value>\n      any number, up to the first empty line; content-type picks a raw body
//   \n
//   <body>                         JSON arguments, or raw bytes
//
// What must hold: a call to a command of the table is answered exactly once, a JSON answer is JSON,
// and no handler throws (an exception answers "failed unexpectedly" and may poison a lock).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/invocation.hpp"
#include "commands/request.hpp"
#include "commands/table.hpp"
#include "commands/test_host.hpp"
#include "store/states.hpp"
#include "store/test_support.hpp"

using namespace nuvel;
using namespace nuvel::commands;

namespace {

// Commands whose only effect is on the store: nothing here reaches files, the network, the key
// service, other processes or the program's exit.
const std::set<std::string_view>& store_commands() {
  // The names are string literals, so the views stay valid for the whole run, and the set is built
  // once on first use. It decides what gets executed: a name absent from it still has its headers
  // and arguments decoded, but is not dispatched. Each name here must also be in the command
  // table, since the entry point aborts when a listed command comes back unhandled.
  static const std::set<std::string_view> names = {"attachment_backfill_sizes",
                                                   "attachment_forget",
                                                   "attachment_list_unuploaded",
                                                   "attachment_list_unuploaded_scoped",
                                                   "attachment_mark_too_large",
                                                   "attachment_mark_uploaded",
                                                   "attachment_paths_for_hash",
                                                   "attachment_record",
                                                   "attachment_too_large_hashes",
                                                   "attachment_tracked_paths",
                                                   "attachment_uploaded_hashes",
                                                   "cache_entries",
                                                   "cache_usage",
                                                   "cloud_cursor_get",
                                                   "cloud_cursor_set",
                                                   "cloud_cursors",
                                                   "cloud_mark_synced_if_clean",
                                                   "cloud_mark_unsure",
                                                   "cloud_outbox_pending",
                                                   "cloud_outbox_settle",
                                                   "cloud_outbox_stats",
                                                   "cloud_outbox_take",
                                                   "cloud_row_landed",
                                                   "doc_drop_gone",
                                                   "doc_hold",
                                                   "doc_info",
                                                   "doc_release",
                                                   "docs_body_text_pending",
                                                   "docs_create",
                                                   "docs_create_many",
                                                   "docs_fold_pending",
                                                   "docs_fts_rebuild",
                                                   "docs_known_to_cloud",
                                                   "docs_list",
                                                   "docs_list_trashed",
                                                   "docs_lookup",
                                                   "docs_move_workspace",
                                                   "docs_offline_available_ids",
                                                   "docs_rebuild_body_text",
                                                   "docs_rebuild_body_texts",
                                                   "docs_save_meta",
                                                   "docs_search",
                                                   "docs_search_titles",
                                                   "docs_set_body_text",
                                                   "docs_set_deleted",
                                                   "docs_set_offline_available",
                                                   "docs_touch_opened",
                                                   "docs_trash_owed",
                                                   "docs_trash_pushed",
                                                   "docs_trashed_before",
                                                   "docs_trashed_unsynced",
                                                   "docs_upsert_cloud_meta",
                                                   "docs_upsert_cloud_meta_batch",
                                                   "docs_with_content",
                                                   "docs_write_folds",
                                                   "encryption_status",
                                                   "feedback_outbox_add",
                                                   "feedback_outbox_attempt",
                                                   "feedback_outbox_pending",
                                                   "feedback_outbox_settle",
                                                   "image_meta_clear",
                                                   "image_meta_mark",
                                                   "image_meta_pending",
                                                   "meta_delete",
                                                   "meta_get",
                                                   "meta_set",
                                                   "picture_conversion_begin",
                                                   "picture_conversion_done",
                                                   "picture_conversion_get",
                                                   "picture_conversion_stored",
                                                   "purge_outbox_attempt",
                                                   "purge_outbox_pending",
                                                   "purge_outbox_settle",
                                                   "search_text_apply",
                                                   "search_text_missing",
                                                   "shared_space_prune",
                                                   "shared_view_settle",
                                                   "shares_forget",
                                                   "shares_list",
                                                   "shares_mark_ending",
                                                   "shares_put",
                                                   "sync_owed",
                                                   "update_log_append",
                                                   "update_log_docs_with_rows",
                                                   "update_log_fold",
                                                   "update_log_record_check",
                                                   "update_log_record_failure",
                                                   "update_log_record_repair",
                                                   "update_log_stats",
                                                   "version_converge_deletion",
                                                   "version_fill_payload",
                                                   "version_get_payload",
                                                   "version_insert",
                                                   "version_list",
                                                   "version_list_unsynced",
                                                   "version_mark_pushed",
                                                   "version_soft_delete",
                                                   "version_upsert_online",
                                                   "workspace_doc_count",
                                                   "workspace_plan_stats",
                                                   "workspace_purge",
                                                   "workspaces_made",
                                                   "ydoc_delete",
                                                   "ydoc_evict",
                                                   "ydoc_list_unsynced",
                                                   "ydoc_read"};
  return names;
}

// The harness keeps its own pointer to the database that the app also manages, so it can inspect
// the same lock the handlers take once a command has finished.
struct Host {
  std::string dir;
  std::shared_ptr<store::YDocDb> db = std::make_shared<store::YDocDb>();
  TestApp app;
};

// Global because std::atexit takes a plain function, and a lambda passed to it can't capture the
// directory. It is constructed before the handler is registered, so it is still alive when the
// handler runs at exit.
std::string store_dir;

// Builds the store and the app on the first input that reaches dispatch, then hands back the same
// object. Rows written by one input are therefore still there for the next, and a failure that
// depends on earlier rows may not repeat when its last input is run alone.
Host& host() {
  // Held by a raw pointer that is not deleted, so no destructor of the host runs during static
  // teardown.
  static Host* h = [] {
    auto* made = new Host;
    auto db = store::open_test_store(&made->dir);
    // Without a store no command can be exercised, so a failed open ends the process instead of
    // letting inputs pass untested.
    if (!db) std::abort();
    *made->db->db.lock_ignoring_poison() = std::move(db).value();
    // Managed only after the opened store has been moved into place, so a handler can't find the
    // empty database that Host starts with.
    made->app.states().manage(made->db);
    store_dir = made->dir;
    // Runs on a normal exit only: std::abort skips atexit handlers, so the store directory stays
    // on disk after a failed check. The error code overload keeps a failed removal from throwing
    // during exit.
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(store_dir, ec);
    });
    return made;
  }();
  return *h;
}

// Checks the shape of the sequences: a lead byte followed by the right number of continuation
// bytes. It doesn't compute code points. Empty text passes.
bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    // The high bits of the lead byte give the length: 0xE2 & 0xF0 is 0xE0, so three bytes. A stray
    // continuation byte such as 0x80 matches no pattern, gets 0 and is refused on the next line.
    std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // The length test comes before the inner loop, which indexes up to i + len - 1. For the two
    // bytes E2 82, len is 3 and 0 + 3 > 2, so the text is refused without reading past its end.
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t j = 1; j < len; ++j)
      if ((static_cast<unsigned char>(s[i + j]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

// Every decoder the handlers read arguments and headers with, on whatever the call carries.
void read_everything(Call& call) {
  // The decoders are called outside run_handler, so nothing here turns an exception into an error
  // answer. Most results are thrown away, because the point is that decoding returns normally
  // whatever the input holds.
  Invocation in(call);
  for (const auto& [name, value] : call.headers.entries()) {
    // A text header may hold only tabs and printable ASCII. Any other byte in the value must make
    // text_header return nothing, so finding one in a returned text is a failure.
    if (auto text = in.text_header(name)) {
      for (unsigned char c : *text)
        if (c != '\t' && (c < 0x20 || c > 0x7e)) std::abort();
    }
    (void)in.bool_header(name);
    (void)in.int_header(name);
    // Percent escapes can produce any byte, so this result needs its own check: "%FF" decodes to
    // the lone byte 0xFF, which must come out as the three-byte replacement character.
    if (auto path = in.path_header(name); path && !valid_utf8(*path)) std::abort();
  }
  (void)in.body();
  // Null when the call carries raw bytes, which the next test relies on before it looks at the
  // JSON.
  const Json* args = std::get_if<Json>(&call.payload);
  // A byte body, or JSON such as [1] or 5, has no keys to walk. One read with a fixed key still
  // takes the decoder through its error path.
  if (!args || !args->is_object()) {
    (void)in.arg<std::string>("id");
    return;
  }
  // Each key is read as every type below, whatever its value is, so mismatches are exercised as
  // much as matches. A value of 3, for example, is also asked for as a string, a boolean and
  // nested lists.
  for (const auto& [key, value] : args->items()) {
    const char* k = key.c_str();
    (void)in.arg<std::string>(k);
    (void)in.arg<bool>(k);
    (void)in.arg<std::int64_t>(k);
    (void)in.arg<double>(k);
    (void)in.arg<std::optional<std::string>>(k);
    (void)in.arg<std::vector<std::string>>(k);
    (void)in.arg<std::vector<std::vector<std::vector<std::string>>>>(k);
    (void)in.arg<std::vector<std::optional<std::int64_t>>>(k);
  }
}

}  // namespace

// Splits the input, builds the call, checks its headers, decodes it and, for a listed command,
// dispatches it and checks the answer. The input "meta_get\nx-nuvel-a: 1\n\n{}" gives the command
// meta_get, one header x-nuvel-a with the value 1, and the body {}. Broken rules abort; inputs
// that are refused or not dispatched return 0 like those that pass.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  std::size_t line_end = all.find('\n');
  std::string command(all.substr(0, line_end));
  // The npos case needs its own branch because npos + 1 wraps to 0, which would feed the whole
  // input in again as headers. When the newline is the last byte, substr starts exactly at the end
  // and gives an empty view.
  std::string_view rest = line_end == std::string_view::npos ? std::string_view() : all.substr(line_end + 1);

  std::vector<std::pair<std::string, std::string>> headers;
  std::string content_type;
  // Each pass removes one line with its newline, or empties rest, so the loop ends. If no empty
  // line turns up, all the remaining text is read as headers and the body is empty.
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // The view has already moved past the empty line, so what remains is the body, with its own
    // newlines intact.
    if (line.empty()) break;
    std::size_t colon = line.find(':');
    // A line without a colon becomes a header whose name is the whole line and whose value is
    // empty.
    std::string name(line.substr(0, colon));
    std::string value(colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1));
    // Drops one space only. "x-a:  1" keeps its second space, so values with leading blanks can
    // still reach the header decoders.
    if (!value.empty() && value.front() == ' ') value.erase(0, 1);
    // The name must match in lower case. "Content-Type" goes into the ordinary header list
    // instead, and of several content-type lines the last one wins.
    if (name == "content-type")
      content_type = value;
    else
      headers.emplace_back(std::move(name), std::move(value));
  }

  // A refused request produces no call, so there is nothing further to check and the input counts
  // as passed.
  auto made = call_from_request(command, content_type, Bytes(rest.begin(), rest.end()), headers);
  if (!made) return 0;
  // Whatever headers the input named, the call may carry only those starting with x-nuvel-, and
  // never the invoke key. rfind with position 0 is a starts-with test, and it compares case, so
  // surviving names must be in lower case too.
  for (const auto& [name, value] : made->headers.entries())
    if (name.rfind("x-nuvel-", 0) != 0 || name == "x-nuvel-invoke-key") std::abort();
  // Done before the name filter, so the decoders are exercised for every call that could be built,
  // including those that are not dispatched.
  read_everything(*made);

  // The filter uses the name stored in the call, the same one that is dispatched below, and not
  // the command text cut from the input.
  if (!store_commands().count(made->name)) return 0;
  // Index 0 is Json, the first alternative of Call::payload. Each branch takes the alternative
  // that is really held, since std::get throws on the other.
  auto answer = made->payload.index() == 0
                    ? call(host().app, made->name, std::get<Json>(made->payload), made->headers)
                    : call_raw(host().app, made->name, std::get<Bytes>(made->payload), made->headers);
  // Zero answers would leave the page waiting, and two would mean the handler's path responds
  // twice.
  if (!answer.handled || answer.answers != 1) std::abort();
  const std::string& text = answer.answer.text;
  // With exceptions switched off, parse reports bad text as a discarded value. Only JSON answers
  // are parsed, as error texts and raw bytes need not be JSON.
  if (answer.answer.kind == Answer::Kind::Json && Json::parse(text, nullptr, false).is_discarded()) std::abort();
  // A handler that throws answers "<command> failed unexpectedly" and leaves any lock it held poisoned;
  // error texts may echo the input, so the lock itself is asked.
  if (answer.answer.is_error() && text.rfind(made->name + " failed unexpectedly", 0) == 0) std::abort();
  // lock() fails once a lock is poisoned, unlike the lock_ignoring_poison used during setup. The
  // result is a temporary that is gone when the condition has been evaluated, so the next input
  // finds the lock free.
  if (!host().db->db.lock()) std::abort();
  return 0;
}

#ifndef NUVEL_LIBFUZZER
#include "core/fuzz_replay.hpp"
// Left out of a libFuzzer build, because that library brings its own main and calls the entry
// point itself.
NUVEL_FUZZ_REPLAY_MAIN("commands_fuzz")
#endif
