#pragma once
// Durable bookkeeping of the client's log checks, repairs and write failures, and statistics over
// the whole log. None of it changes page content. Each function runs on a connection the caller
// holds locked for the call.
//
// Stored texts are cut to RECORD_TEXT_LIMIT bytes (at a character boundary), and every table is
// capped to its newest RECORD_KEEP rows (checks with the verdicts "repaired" and "recovered" are
// kept for ever), so a page that reports without end cannot fill the disk.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "store/db.hpp"

namespace nuvel::update_log {

inline constexpr std::size_t RECORD_TEXT_LIMIT = 2048;
inline constexpr std::int64_t RECORD_KEEP = 20000;

// The text cut to at most `limit` bytes without splitting a UTF-8 sequence.
std::string cut_text(std::string_view text, std::size_t limit = RECORD_TEXT_LIMIT);

// The standard-error lines without their line end, built apart from printing so they can be
// checked. Texts are cut; the log writer escapes control characters, so a text from the page
// cannot forge or split a line.
std::string repair_line(std::string_view doc_id, std::string_view moment, std::int64_t bytes);
std::string failure_line(std::string_view doc_id, std::string_view what, std::string_view reason);

Status record_check(store::Db& db, std::string_view doc_id, std::string_view moment, std::string_view verdict,
                    std::string_view detail);
Status record_repair(store::Db& db, std::string_view doc_id, std::string_view moment, std::int64_t bytes);
Status record_failure(store::Db& db, std::string_view doc_id, std::string_view what, std::string_view reason);

// `LogStats` as a JSON object with its keys in their fixed order.
Result<nlohmann::ordered_json> stats(store::Db& db);
// Pages with unfolded rows, each once, in ascending id order.
Result<std::vector<std::string>> docs_with_rows(store::Db& db);

}  // namespace nuvel::update_log
