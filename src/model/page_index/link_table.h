// The links the index keeps of a page: the titles its text links to. The index holds them on
// disk (its links table), never all in memory, so what they cost a process is bounded whatever
// the number of pages; a view asks the index for the pages linking to its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace model::page_index {

// The links of text (a page's), each title once, sorted: at most maxLinkedTitles.
std::vector<std::string> LinkedTitles(std::string_view text);

}  // namespace model::page_index
