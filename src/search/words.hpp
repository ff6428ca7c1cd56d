#pragma once
// The words of a page's search text as the page's index fold reads them, so that a place the index
// reports in the fold can be found in the raw text. A word is a run of letters, marks, numbers and
// private-use characters, continued across zero-width non-joiners; its parts are its stretches
// between ZWNJs, each split where a letter of the Arabic script meets a letter of another script,
// less the parts whose fold is empty. The fold's first line holds the folds of all parts in order,
// one space apart; its second line, when there is one, the joined forms: per word, its stretches
// run together (a word of two or more stretches and parts), then its join with the next word (a
// separate Persian prefix or suffix).
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace nuvel::search {

// The code point of UTF-8 text at `at`, moving `at` past it; a broken sequence gives U+FFFD for its
// first byte.
char32_t next_code_point(std::string_view s, std::size_t& at);

struct WordSpan {
  std::size_t start, end;  // bytes of the text
};

// The first `count` words (all of them when there are fewer). `known`, when given, holds the first
// words already read (as the functions below give them), which are not read again.
std::vector<WordSpan> first_words(std::string_view text, std::size_t count, std::vector<WordSpan> known = {});

// Each of these reads the text's words from the first; `read`, when given, receives the spans of
// the words it read, in order.

// The index of the word holding byte `at`, or of the first word after it; nullopt when none is.
std::optional<std::size_t> word_at(std::string_view text, std::size_t at, std::vector<WordSpan>* read = nullptr);

// The index of the word that holds part `part` of the fold's first line; nullopt past the last.
std::optional<std::size_t> word_of_part(std::string_view text, std::size_t part, std::vector<WordSpan>* read = nullptr);

// The index of the word whose joined form is entry `entry` of the fold's second line.
std::optional<std::size_t> word_of_join(std::string_view text, std::size_t entry,
                                        std::vector<WordSpan>* read = nullptr);

}  // namespace nuvel::search
