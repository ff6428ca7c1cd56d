#include "search/words.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nuvel::search {
namespace {

bool same(const std::vector<WordSpan>& a, const std::vector<WordSpan>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].start != b[i].start || a[i].end != b[i].end) return false;
  return true;
}

// Reading on from words already read finds what one reading from the start finds, whatever lies
// between them: ZWNJ joins, a run of marks alone (no word), scripts meeting in a word, broken bytes.
TEST(Words, ReadingOnFromKnownWordsFindsTheSameWords) {
  const std::string texts[] = {
      "plain ascii words, with: punctuation 42 and digits7",
      "کتاب\u200Cها را می\u200Cخوانم \u064B\u064C و w300کتاب abc\u00E9def",
      "a \xFF\xFE b\xC3 c  \u200C\u200C d\u200C",
  };
  for (const auto& text : texts) {
    auto all = first_words(text, 100);
    ASSERT_GT(all.size(), 3u) << text;
    for (std::size_t k = 0; k <= all.size(); ++k) {
      auto head = first_words(text, k);
      EXPECT_TRUE(same(first_words(text, 100, head), all)) << text << " after " << k;
      EXPECT_TRUE(same(first_words(text, k / 2, head), first_words(text, k / 2))) << text << " cut at " << k;
    }
    // The words a lookup reads are the text's first ones.
    for (std::size_t part = 0; part < all.size(); ++part) {
      std::vector<WordSpan> read;
      auto index = word_of_part(text, part, &read);
      ASSERT_TRUE(index.has_value());
      EXPECT_TRUE(same(read, first_words(text, read.size()))) << text << " part " << part;
      EXPECT_GT(read.size(), *index);
    }
  }
}

}  // namespace
}  // namespace nuvel::search
