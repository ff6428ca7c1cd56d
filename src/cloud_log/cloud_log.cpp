#include "cloud_log/cloud_log.hpp"

namespace nuvel::cloud_log {

Status on_local_rows(store::Db& db, std::string_view doc_id, const std::vector<LocalRow>& rows, bool outbox,
                     std::int64_t version) {
  if (rows.empty()) return {};
  if (!outbox) {
    // No condition on content: the append only gets here for a page that has it.
    NUVEL_TRY(auto unsure, db.prepare("UPDATE documents SET cloud_log_ok = 0, cloud_log_epoch = cloud_log_epoch + 1 "
                                      "WHERE id = ?1"));
    return unsure.bind(1, doc_id).run();
  }
  // Queuing never makes an unsure page ok: ok and epoch stay as they are.
  NUVEL_TRY(auto insert,
            db.prepare("INSERT INTO cloud_outbox (id, doc_id, update_bytes, version) VALUES (?1, ?2, ?3, ?4)"));
  for (const LocalRow& row : rows) {
    insert.reset();
    NUVEL_CHECK(insert.bind(1, row.seq).bind(2, doc_id).bind_blob(3, row.bytes).bind(4, version).run());
  }
  return {};
}

}  // namespace nuvel::cloud_log
