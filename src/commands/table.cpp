/*
 * Holds the fixed list of commands and connects each row to the function that runs it. A row's
 * position is the shared key: find_command turns a name into a position through a hash index built
 * from the table, and handler_at turns a position into a handler. Registrars fill the handler
 * slots during static initialisation, finding their slot through the same name lookup. The table,
 * the index and the slots are therefore function-local statics, each built when first needed, so
 * no order between source files has to be arranged.
 */
#include "commands/table.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

namespace nuvel::commands {

// Positions are fixed: the page and the tests refer to commands by these rows.
const std::array<Entry, COMMAND_COUNT>& table() {
  // The row number is also the index into the handler slots. Handlers register by name and so
  // follow a row that moves, but a position kept elsewhere would then point at another command; a
  // new command belongs at the end. More rows than COMMAND_COUNT do not compile, while fewer would
  // leave the last entries without a name, so the count has to change together with the rows.
  static const std::array<Entry, COMMAND_COUNT> TABLE = {{
      Entry{"read_text_file", Mode::Sync},  // 0
      Entry{"write_text_file", Mode::Sync},  // 1
      Entry{"write_binary_file", Mode::Sync},  // 2
      Entry{"write_attachment_bytes", Mode::RawBody},  // 3
      Entry{"hash_file", Mode::Sync},  // 4
      Entry{"read_binary_file", Mode::Sync},  // 5
      Entry{"import_attachment", Mode::Sync},  // 6
      Entry{"export_attachment", Mode::Sync},  // 7
      Entry{"image_metadata", Mode::Sync},  // 8
      Entry{"image_kind", Mode::Sync},  // 9
      Entry{"create_dir_all", Mode::Sync},  // 10
      Entry{"path_exists", Mode::Async},  // 11
      Entry{"file_size", Mode::Sync},  // 12
      Entry{"list_dir", Mode::InDispatcher},  // 13
      Entry{"list_dir_entries", Mode::Sync},  // 14
      Entry{"extract_zip", Mode::Async},  // 15: unpacking may take long; never on the main thread
      Entry{"delete_file", Mode::Sync},  // 16
      Entry{"move_path", Mode::Sync},  // 17
      Entry{"copy_file", Mode::Async},  // 18
      Entry{"remove_dir_all", Mode::Sync},  // 19
      Entry{"ydoc_delete", Mode::Sync},  // 20
      Entry{"doc_info", Mode::Sync},  // 21
      Entry{"ydoc_list_unsynced", Mode::Sync},  // 22
      Entry{"version_insert", Mode::Sync},  // 23
      Entry{"version_list", Mode::InDispatcher},  // 24
      Entry{"version_get_payload", Mode::Sync},  // 25
      Entry{"version_list_unsynced", Mode::InDispatcher},  // 26
      Entry{"version_mark_pushed", Mode::Sync},  // 27
      Entry{"version_upsert_online", Mode::Sync},  // 28
      Entry{"version_fill_payload", Mode::Sync},  // 29
      Entry{"version_soft_delete", Mode::Sync},  // 30
      Entry{"version_converge_deletion", Mode::Sync},  // 31
      Entry{"docs_create", Mode::Sync},  // 32
      Entry{"docs_save_meta", Mode::Sync},  // 33
      Entry{"docs_list", Mode::Sync},  // 34
      Entry{"docs_list_trashed", Mode::Sync},  // 35
      Entry{"docs_lookup", Mode::Sync},  // 36
      Entry{"docs_set_deleted", Mode::Sync},  // 37
      Entry{"workspace_purge", Mode::Sync},  // 38
      Entry{"account_store_has", Mode::Sync},  // 39
      Entry{"account_switch", Mode::Sync},  // 40
      Entry{"workspace_doc_count", Mode::Sync},  // 41
      Entry{"docs_upsert_cloud_meta", Mode::Sync},  // 42
      Entry{"docs_upsert_cloud_meta_batch", Mode::InDispatcher},  // 43
      Entry{"docs_set_body_text", Mode::Sync},  // 44
      Entry{"docs_rebuild_body_text", Mode::Sync},  // 45
      Entry{"docs_body_text_pending", Mode::Sync},  // 46
      Entry{"docs_search", Mode::Sync},  // 47
      Entry{"docs_search_titles", Mode::Sync},  // 48
      Entry{"docs_fold_pending", Mode::Sync},  // 49
      Entry{"docs_write_folds", Mode::Sync},  // 50
      Entry{"docs_fts_rebuild", Mode::Sync},  // 51
      Entry{"docs_touch_opened", Mode::Sync},  // 52
      Entry{"docs_set_offline_available", Mode::Sync},  // 53
      Entry{"docs_offline_available_ids", Mode::Sync},  // 54
      Entry{"ydoc_evict", Mode::Sync},  // 55
      Entry{"cache_entries", Mode::Sync},  // 56
      Entry{"docs_with_content", Mode::Sync},  // 57
      Entry{"cache_usage", Mode::Sync},  // 58
      Entry{"attachment_backfill_sizes", Mode::Sync},  // 59
      Entry{"platform_info", Mode::Sync},  // 60
      Entry{"meta_get", Mode::Sync},  // 61
      Entry{"meta_set", Mode::Sync},  // 62
      Entry{"feedback_outbox_add", Mode::Sync},  // 63
      Entry{"feedback_outbox_pending", Mode::Sync},  // 64
      Entry{"feedback_outbox_attempt", Mode::Sync},  // 65
      Entry{"feedback_outbox_settle", Mode::Sync},  // 66
      Entry{"picture_conversion_get", Mode::Sync},  // 67
      Entry{"picture_conversion_begin", Mode::Sync},  // 68
      Entry{"picture_conversion_stored", Mode::Sync},  // 69
      Entry{"picture_conversion_done", Mode::Sync},  // 70
      Entry{"attachment_kind", Mode::Sync},  // 71
      Entry{"doc_drop_gone", Mode::Sync},  // 72
      Entry{"purge_outbox_pending", Mode::Sync},  // 73
      Entry{"purge_outbox_attempt", Mode::Sync},  // 74
      Entry{"purge_outbox_settle", Mode::Sync},  // 75
      Entry{"docs_trashed_before", Mode::Sync},  // 76
      Entry{"docs_known_to_cloud", Mode::Sync},  // 77
      Entry{"docs_trashed_unsynced", Mode::Sync},  // 78
      Entry{"docs_trash_owed", Mode::Sync},  // 79
      Entry{"docs_trash_pushed", Mode::Sync},  // 80
      Entry{"image_meta_mark", Mode::Sync},  // 81
      Entry{"image_meta_pending", Mode::Sync},  // 82
      Entry{"image_meta_clear", Mode::Sync},  // 83
      Entry{"meta_delete", Mode::Sync},  // 84
      Entry{"wipe_local_data", Mode::Sync},  // 85
      Entry{"encryption_status", Mode::Sync},  // 86
      Entry{"retry_unlock", Mode::Async},  // 87: may wait on a keyring prompt, never on the main loop
      Entry{"release_single_instance_lock", Mode::Sync},  // 88
      Entry{"reset_local_data", Mode::Async},  // 89: makes a new key, which may wait on a keyring prompt
      Entry{"app_data_dir", Mode::Sync},  // 90
      Entry{"free_disk_space", Mode::Sync},  // 91
      Entry{"attachment_record", Mode::Async},  // 92
      Entry{"attachment_list_unuploaded", Mode::Sync},  // 93
      Entry{"attachment_mark_uploaded", Mode::Async},  // 94
      Entry{"attachment_mark_too_large", Mode::Async},  // 95
      Entry{"attachment_too_large_hashes", Mode::InDispatcher},  // 96
      Entry{"attachment_tracked_paths", Mode::Sync},  // 97
      Entry{"attachment_forget", Mode::Sync},  // 98
      Entry{"attachment_list_unuploaded_scoped", Mode::InDispatcher},  // 99
      Entry{"workspace_plan_stats", Mode::Sync},  // 100
      Entry{"docs_move_workspace", Mode::Sync},  // 101
      Entry{"attachment_uploaded_hashes", Mode::Sync},  // 102
      Entry{"attachment_paths_for_hash", Mode::Async},  // 103
      Entry{"take_pending_open_files", Mode::Sync},  // 104
      Entry{"dialog_pick", Mode::Async},  // 105
      Entry{"quit_update_failed", Mode::Sync},  // 106
      Entry{"quit_update_begin", Mode::Sync},  // 107
      Entry{"quit_anyway", Mode::Sync},  // 108
      Entry{"quit_save_failed", Mode::Sync},  // 109
      Entry{"quit_saved", Mode::Sync},  // 110
      Entry{"quit_page_ready", Mode::Sync},  // 111
      Entry{"keyboard_direction", Mode::Sync},  // 112
      Entry{"docs_create_many", Mode::Async},  // 113: a batch of an import may take long
      Entry{"relaunch_after_update", Mode::Sync},  // 114
      Entry{"workspaces_made", Mode::Sync},  // 115
      Entry{"sync_owed", Mode::Sync},  // 116
      Entry{"search_text_missing", Mode::Async},  // 117
      Entry{"search_text_apply", Mode::Async},  // 118
      Entry{"cloud_cursors", Mode::Async},  // 119
      Entry{"cloud_cursor_set", Mode::Async},  // 120
      Entry{"cloud_cursor_get", Mode::Async},  // 121
      Entry{"cloud_row_landed", Mode::Async},  // 122
      Entry{"cloud_mark_unsure", Mode::Async},  // 123
      Entry{"cloud_mark_synced_if_clean", Mode::Async},  // 124
      Entry{"cloud_outbox_stats", Mode::Sync},  // 125
      Entry{"cloud_outbox_pending", Mode::Async},  // 126
      Entry{"cloud_outbox_settle", Mode::Async},  // 127
      Entry{"cloud_outbox_take", Mode::Async},  // 128
      Entry{"shared_view_settle", Mode::Sync},  // 129
      Entry{"shares_forget", Mode::InDispatcher},  // 130
      Entry{"shared_space_prune", Mode::Sync},  // 131
      Entry{"shares_mark_ending", Mode::InDispatcher},  // 132
      Entry{"shares_put", Mode::Sync},  // 133
      Entry{"shares_list", Mode::Sync},  // 134
      Entry{"doc_release", Mode::Sync},  // 135
      Entry{"doc_hold", Mode::Sync},  // 136
      Entry{"update_log_stats", Mode::Async},  // 137
      Entry{"update_log_record_repair", Mode::Async},  // 138
      Entry{"update_log_record_failure", Mode::Async},  // 139
      Entry{"update_log_record_check", Mode::Async},  // 140
      Entry{"update_log_docs_with_rows", Mode::Async},  // 141
      Entry{"update_log_fold", Mode::RawBody},  // 142
      Entry{"update_log_append", Mode::RawBody},  // 143
      Entry{"ydoc_read", Mode::RawBody},  // 144
      Entry{"set_traffic_light_shadow", Mode::InDispatcher},  // 145
      Entry{"network_reachable", Mode::Sync},  // 146
      Entry{"clipboard_text", Mode::Sync},  // 147
      Entry{"fetch_image", Mode::Async},  // 148
      Entry{"read_text_files", Mode::Async},  // 149: a batch of reads; never on the main thread
      Entry{"docs_rebuild_body_texts", Mode::Sync},  // 150
  }};
  return TABLE;
}

namespace {

// Maps each command name to its row number. The keys are views of the names held by the static
// table, so no text is copied, and they stay valid because that table is never changed or moved.
struct Index {
  std::unordered_map<std::string_view, std::size_t> by_name;
  Index() {
    const auto& t = table();
    // Reserving for every row up front avoids rehashing while the map fills.
    by_name.reserve(t.size());
    // emplace keeps the first entry for a repeated name, so a duplicate row further down could not
    // be found by name and its handler slot would stay empty.
    for (std::size_t i = 0; i < t.size(); ++i) by_name.emplace(t[i].name, i);
  }
};

const Index& index() {
  // Built once, on the first lookup, which normally comes from a registrar before main. The
  // language makes this initialisation thread-safe, and the const map can then be read from
  // several threads without a lock.
  static const Index INDEX;
  return INDEX;
}

// Filled by static registrars before main runs; read-only afterwards.
std::array<Handler, COMMAND_COUNT>& handlers() {
  // The empty braces set every slot to null, which is how the registrar recognises a free slot and
  // how handler_at reports a command that has no handler.
  static std::array<Handler, COMMAND_COUNT> HANDLERS{};
  return HANDLERS;
}

}  // namespace

// Gives the row number for an exact, case-sensitive name, or nothing. For example, "meta_get" has
// 8 bytes, passes the length check and yields 61, while "attachment_list_unuploaded_scoped" has 33
// and yields 99. Adding a shorter or longer name means widening these bounds as well; otherwise
// the name is turned away before the map is asked, and its registrar stops the program at
// start-up.
std::optional<std::size_t> find_command(std::string_view name) {
  // The shortest name has 8 bytes and the longest 33; nothing outside can match.
  if (name.size() < 8 || name.size() > 33) return std::nullopt;
  // The index is fetched only after the length check, so a name of impossible length costs neither
  // hashing nor a first build of the map.
  const auto& map = index().by_name;
  auto it = map.find(name);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

// Null has two meanings here: the position is past the end of the table, or the row exists but
// nothing registered for it. A caller that must tell them apart has to check the position itself.
Handler handler_at(std::size_t position) { return position < COMMAND_COUNT ? handlers()[position] : nullptr; }

// Runs while static objects are being constructed, so conflicts show up when the program starts
// and not when the command is first called.
Registrar::Registrar(std::string_view name, Handler handler) {
  // This lookup may be the very first use of the index, in which case it builds the table and then
  // the map before returning.
  auto pos = find_command(name);
  // A handler for a name outside the table, or two for one name, is a build mistake: stop at once.
  if (!pos || handlers()[*pos]) {
    // A string_view need not end in a null byte, so the length is passed as the precision, which
    // printf takes as an int.
    std::fprintf(stderr, "[nuvel] command registration conflict: %.*s\n", int(name.size()), name.data());
    std::abort();
  }
  // The slot is written without a lock, which relies on registration being finished before other
  // threads start reading handlers.
  handlers()[*pos] = handler;
}

}  // namespace nuvel::commands
