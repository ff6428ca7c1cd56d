#include "pages/records.hpp"

#include <gtest/gtest.h>

namespace nuvel::pages {
namespace {

std::string library_text(const std::vector<DocMetaRow>& rows) {
  return OrderedJson(rows).dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

TEST(DocMetaRowsJson, MatchesTheLibraryWriterToTheByte) {
  std::vector<DocMetaRow> rows = {
      {"01HAAAAAAAAAAAAAAAAAAA0001", std::nullopt, "Plain", std::nullopt, std::nullopt, 1.0, false, false},
      {"01HAAAAAAAAAAAAAAAAAAA0002", "01HAAAAAAAAAAAAAAAAAAA0001", "Quote \" back \\ tab\t nl\n del\x7f", "😀", "star", -1.5,
       true, true},
      {"01HAAAAAAAAAAAAAAAAAAA0003", std::nullopt, "Héllo ٱلعربية", std::nullopt, "", 0.1, false, true},
      {"01HAAAAAAAAAAAAAAAAAAA0004", std::nullopt, std::string("bad \xff\xfe utf8 \xc3"), std::string("\xe2\x82", 2), std::nullopt, 1e21,
       true, false},
      {"id", std::nullopt, "", std::nullopt, std::nullopt, 0.0, false, false},
      {"big", std::nullopt, "\x01\x1f", std::nullopt, std::nullopt, 123456789.125, false, false},
  };
  EXPECT_EQ(doc_meta_rows_json(rows), library_text(rows));
  EXPECT_EQ(doc_meta_rows_json({}), "[]");
  EXPECT_EQ(doc_meta_rows_json({rows[0]}), library_text({rows[0]}));
}

}  // namespace
}  // namespace nuvel::pages
