// Full-text search of the pages: what a search finds, and the search by reading the page files
// that answers while the index is not ready.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "model/page_list.h"
#include "model/search_query.h"
#include "platform/error.h"

namespace model {

// A search shows at most this many pages, best first.
inline constexpr std::size_t maxSearchResults = 20;

// A piece of a snippet: text as it stands in the page, or one of the words searched for.
struct SnippetPiece {
  std::string text;
  bool match = false;
};

struct SearchResult {
  PageEntry page;
  // A fragment of the text with the matches: the one the index scores best, or the text around
  // the first match when the files are read.
  std::vector<SnippetPiece> snippet;
};

// Splits text whose matches are enclosed in the bytes matchStart and matchEnd into pieces.
inline constexpr char matchStart = '\x01';
inline constexpr char matchEnd = '\x02';
std::vector<SnippetPiece> SplitSnippet(std::string_view marked);

// The pages whose title or text hold every term, read file by file and compared with ASCII
// letters folded to lower case; sorted by title, at most maxSearchResults of them.
platform::Result<std::vector<SearchResult>> ScanPageFiles(const Site& site,
                                                          const std::vector<SearchTerm>& terms);

}  // namespace model
