#pragma once
// FTS5 query text built from the page's folded term groups. User text never becomes query syntax:
// every term is one quoted FTS5 string (embedded quotes doubled) with the prefix marker, and the
// caller binds the whole expression as a parameter.
#include <string>
#include <string_view>
#include <vector>

namespace nuvel::search {

// A page matches an alternative when it holds every term of it as the beginning of a word, a
// group when it matches one alternative, the query when it matches every group.
using Alternative = std::vector<std::string>;
using TermGroup = std::vector<Alternative>;
using TermGroups = std::vector<TermGroup>;

// True when the term holds at least one alphabetic or numeric character; other terms are dropped.
bool is_usable_term(std::string_view term);

// The groups with their unusable terms dropped, then their emptied alternatives and groups: the
// shape of fts_match_query's expression, whose phrases are these terms in this order.
TermGroups usable_groups(const TermGroups& groups);

// "term"* with every double quote doubled.
std::string fts_quote_term(std::string_view term);

// ((a AND b) OR (c)) AND (...); empty when no group has a usable term.
std::string fts_match_query(const TermGroups& groups);

// Every usable term of every alternative, quoted, joined by " OR " (duplicates kept).
std::string fts_any_word_query(const TermGroups& groups);

}  // namespace nuvel::search
