// What a visitor typed into the search box, as words and "quoted phrases". Every other character
// only separates words, so no query syntax of the search engine can be typed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace model {

// A word, or the words of a phrase in their order.
using SearchTerm = std::vector<std::string>;

// Words past this many are ignored: a search for more finds nothing a shorter one misses.
inline constexpr std::size_t maxSearchWords = 32;

// The terms of q: runs of ASCII letters and digits and of well-formed multi-byte UTF-8 sequences
// are words; text between double quotes (to the end when one is missing) is a phrase.
std::vector<SearchTerm> ParseSearch(std::string_view q);

// The full-text match expression that holds every term: each one a quoted string, so the engine
// reads none of it as an operator or a column name.
std::string MatchExpression(const std::vector<SearchTerm>& terms);

}  // namespace model
