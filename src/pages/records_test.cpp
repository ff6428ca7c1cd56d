/*
 * Holds the hand-written JSON writer for page rows to the output of the general JSON library, byte
 * for byte. One test passes awkward strings and numbers through doc_meta_rows_json in one go; the
 * other feeds DocRowsWriter row by row under differing row counts. Both take library_text as the
 * reference.
 */
#include "pages/records.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace nuvel::pages {
namespace {

std::string library_text(const std::vector<DocMetaRow>& rows) {
  // An indent of -1 keeps the text on one line, false leaves non-ASCII characters as UTF-8, and
  // replace puts U+FFFD for broken bytes where the default handler would throw.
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
  // Orders the writer spells itself and ones it leaves to the library, on both sides of 10^15.
  for (double order : {3.0, -7.0, 0.0, -0.0, 999999999999999.0, -999999999999999.0, 1e15, -1e15, 4503599627370497.0,
                       2.5e-7, 1.0 / 3, 1e300, -1e-300, std::numeric_limits<double>::infinity()})
    rows.push_back({"n", std::nullopt, "", std::nullopt, std::nullopt, order, false, false});
  EXPECT_EQ(doc_meta_rows_json(rows), library_text(rows));
  EXPECT_EQ(doc_meta_rows_json({}), "[]");
  EXPECT_EQ(doc_meta_rows_json({rows[0]}), library_text({rows[0]}));
}

TEST(DocMetaRowsJson, SameTextWhateverRowCountItWasTold) {
  std::vector<DocMetaRow> rows;
  // Orders step by a quarter, so whole and fractional numbers both occur: row 4 has 1, row 5 has
  // 1.25. Titles run from empty to 299 bytes.
  for (int i = 0; i < 300; ++i)
    rows.push_back({"id" + std::to_string(i), std::nullopt, std::string(std::size_t(i), 'x'), std::nullopt,
                    std::nullopt, i / 4.0, i % 2 == 0, false});
  // 300 is the true count; the others tell the writer too little or too much.
  for (std::size_t told : {std::size_t(0), std::size_t(1), std::size_t(70), std::size_t(300), std::size_t(100000)}) {
    DocRowsWriter writer(told);
    for (const auto& r : rows)
      writer.add(r.id, std::nullopt, r.title, std::nullopt, std::nullopt, r.order, r.online_only, false);
    EXPECT_EQ(writer.finish(), library_text(rows)) << told;
  }
}

}  // namespace
}  // namespace nuvel::pages
