/*
 * Cuts typed text into words and phrases, then writes them as a match expression. ParseSearch
 * walks the bytes once, its two lambdas sharing the open word, the open phrase and the word count.
 * Its words hold no ASCII quote or space, which lets MatchExpression quote them without escaping.
 */
#include "model/search_query.h"

namespace model {
namespace {

bool isAsciiWordByte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The length of the well-formed multi-byte UTF-8 sequence at the start of s, or 0.
std::size_t utf8SequenceLength(std::string_view s) {
  auto c = static_cast<unsigned char>(s[0]);
  // The lead byte gives the length: 0xC3 means 2. Bytes from 0x80 to 0xC1 give 0, and the next
  // line drops 0xF5 and above, which land in the 3 branch here.
  std::size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  if (c >= 0xF5 || n == 0 || s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0;
  return n;
}

}  // namespace

std::vector<SearchTerm> ParseSearch(std::string_view q) {
  std::vector<SearchTerm> terms;
  SearchTerm phrase;
  std::string word;
  std::size_t words = 0;
  bool inPhrase = false;
  auto endWord = [&] {
    if (!word.empty() && words++ < maxSearchWords) {
      if (inPhrase)
        phrase.push_back(std::move(word));
      else
        terms.push_back({std::move(word)});
    }
    word.clear();
  };
  auto endPhrase = [&] {
    if (!phrase.empty()) terms.push_back(std::move(phrase));
    phrase.clear();
  };
  for (std::size_t i = 0; i < q.size();) {
    if (isAsciiWordByte(static_cast<unsigned char>(q[i]))) {
      word += q[i++];
    } else if (std::size_t n = utf8SequenceLength(q.substr(i)); n > 0) {
      word.append(q.substr(i, n));
      i += n;
    } else {
      // The word ends before the quote is looked at, so in ab"cd" the word ab stays outside the
      // phrase.
      endWord();
      if (q[i++] != '"') continue;
      if (inPhrase) endPhrase();
      inPhrase = !inPhrase;
    }
  }
  endWord();
  endPhrase();
  return terms;
}

std::string MatchExpression(const std::vector<SearchTerm>& terms) {
  // The terms {garden} and {old, oak} give "garden" "old oak".
  std::string out;
  for (const SearchTerm& term : terms) {
    if (!out.empty()) out += ' ';
    out += '"';
    for (std::size_t i = 0; i < term.size(); ++i) {
      if (i > 0) out += ' ';
      out += term[i];
    }
    out += '"';
  }
  return out;
}

}  // namespace model
