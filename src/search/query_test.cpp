#include "search/query.hpp"

#include <gtest/gtest.h>

namespace nuvel::search {
namespace {

struct QueryCase {
  const char* name;
  TermGroups groups;
  const char* match;
  const char* any_word;
};

TEST(SearchQuery, BuildsMatchAndAnyWordQueries) {
  const QueryCase cases[] = {
      {"two groups, folded and raw alternatives",
       {{{"menu"}, {"Menu"}}, {{"plan"}}},
       R"((("menu"*) OR ("Menu"*)) AND (("plan"*)))",
       R"("menu"* OR "Menu"* OR "plan"*)"},
      {"terms of one alternative are joined with AND", {{{"new", "york"}}}, R"((("new"* AND "york"*)))",
       R"("new"* OR "york"*)"},
      {"one letter", {{{"a"}}}, R"((("a"*)))", R"("a"*)"},
      {"embedded quote doubled", {{{"say\"hi"}}}, R"((("say""hi"*)))", R"("say""hi"*)"},
      {"operators stay inside a string", {{{"NEAR(a"}, {"OR"}}, {{"*"}, {"-x"}}},
       R"((("NEAR(a"*) OR ("OR"*)) AND (("-x"*)))", R"("NEAR(a"* OR "OR"* OR "-x"*)"},
      {"unusable terms, alternatives and groups dropped",
       {{{"?!"}, {""}}, {{"…", "ab"}, {"--"}}},
       R"((("ab"*)))",
       R"("ab"*)"},
      {"only punctuation", {{{"?!"}}, {{"."}}}, "", ""},
      {"no groups", {}, "", ""},
      {"empty group", {{}}, "", ""},
      {"duplicates kept in the any-word query", {{{"ab"}}, {{"ab"}}}, R"((("ab"*)) AND (("ab"*)))",
       R"("ab"* OR "ab"*)"},
      {"Persian letters and digits", {{{"کتاب"}}, {{"۱۴۰۲"}}}, R"((("کتاب"*)) AND (("۱۴۰۲"*)))",
       R"("کتاب"* OR "۱۴۰۲"*)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fts_match_query(c.groups), c.match);
    EXPECT_EQ(fts_any_word_query(c.groups), c.any_word);
  }
}

TEST(SearchQuery, UsableTerms) {
  for (const char* t : {"a", "Z", "7", "é", "ß", "中", "ک", "۳", "٣", "x-", "_a", "a\"b", "½", "²", "①"})
    EXPECT_TRUE(is_usable_term(t)) << t;
  for (const char* t : {"", "?!", "-", "\"", "*", "…", "—", "😀", "\xE2\x80\x8C", "\xFF\xFE"}) EXPECT_FALSE(is_usable_term(t)) << t;
}

}  // namespace
}  // namespace nuvel::search
