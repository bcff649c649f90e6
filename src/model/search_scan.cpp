/*
 * Searches by reading the page files in title order, and cuts snippets into pieces. ScanPageFiles
 * keeps a page when each term is found in its text or its title, then has snippetOf mark the
 * matches. Folding to lower case changes no lengths, so a position found in the folded copy also
 * holds in the text that is shown.
 */
#include <algorithm>

#include "model/page.h"
#include "model/search.h"
#include "platform/markdown/markdown.h"

namespace model {
namespace {

// Bytes of text a snippet shows on either side of its first match.
constexpr std::size_t snippetContext = 80;

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string termText(const SearchTerm& term) {
  std::string text;
  for (const std::string& word : term) {
    if (!text.empty()) text += ' ';
    text += lowerAscii(word);
  }
  return text;
}

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The text around the first match of any term in body, every match in it marked.
std::vector<SnippetPiece> snippetOf(std::string_view body, const std::string& folded,
                                    const std::vector<std::string>& terms) {
  // The size stands for "not found": when the terms matched in the title alone, first becomes 0
  // and the snippet shows the start of the text.
  std::size_t first = folded.size();
  for (const std::string& t : terms) first = std::min(first, folded.find(t));
  if (first == folded.size() || first == std::string::npos) first = 0;
  std::size_t from = first > snippetContext ? first - snippetContext : 0;
  // In a long text a match at 200 gives the range 120 to 280; both ends then move outwards off
  // continuation bytes, so no UTF-8 character is cut.
  std::size_t to = std::min(body.size(), first + snippetContext);
  while (from > 0 && isContinuationByte(body[from])) --from;
  while (to < body.size() && isContinuationByte(body[to])) ++to;
  std::vector<SnippetPiece> pieces;
  std::size_t at = from;
  while (at < to) {
    std::size_t next = to, size = 0;
    for (const std::string& t : terms) {
      std::size_t found = folded.find(t, at);
      // The nearest match that ends within the range wins, and on a tie the earlier term. With
      // none, next stays at the range's end and the rest becomes one plain piece. No term may be
      // empty, or the loop would stop moving on.
      if (found < next && found + t.size() <= to) next = found, size = t.size();
    }
    if (next > at) pieces.push_back({std::string(body.substr(at, next - at)), false});
    if (size > 0) pieces.push_back({std::string(body.substr(next, size)), true});
    at = next + size;
  }
  return pieces;
}

}  // namespace

std::vector<SnippetPiece> SplitSnippet(std::string_view marked) {
  std::vector<SnippetPiece> pieces;
  bool match = false;
  std::size_t at = 0;
  while (at <= marked.size()) {
    // The byte looked for alternates: plain text runs up to matchStart, a match up to matchEnd. A
    // match left open runs to the end of the text.
    std::size_t mark = marked.find(match ? matchEnd : matchStart, at);
    std::size_t end = mark == std::string_view::npos ? marked.size() : mark;
    if (end > at) pieces.push_back({std::string(marked.substr(at, end - at)), match});
    if (mark == std::string_view::npos) break;
    match = !match;
    at = mark + 1;
  }
  return pieces;
}

platform::Result<std::vector<SearchResult>> ScanPageFiles(const Site& site,
                                                          const std::vector<SearchTerm>& terms) {
  auto pages = ListPageFiles(site);
  if (!pages) return std::unexpected(pages.error());
  SortByTitle(*pages);
  std::vector<std::string> wanted;
  for (const SearchTerm& term : terms) wanted.push_back(termText(term));
  std::vector<SearchResult> results;
  for (PageEntry& entry : *pages) {
    // The pages are sorted by now, so stopping here keeps the first ones by title.
    if (results.size() == maxSearchResults) break;
    auto page = LoadPage(site, entry.title);
    if (!page) continue;  // gone since the directory was read
    // Searched as the index searches it: the text without its Markdown marks.
    std::string text = platform::markdown::plainText(page->body);
    std::string folded = lowerAscii(text);
    std::string title = lowerAscii(entry.title);
    bool all = std::ranges::all_of(wanted, [&](const std::string& t) {
      return folded.find(t) != std::string::npos || title.find(t) != std::string::npos;
    });
    // all_of holds for an empty list, so a search without terms needs its own test or it would
    // find every page.
    if (!all || wanted.empty()) continue;
    results.push_back({std::move(entry), snippetOf(text, folded, wanted)});
  }
  return results;
}

}  // namespace model
