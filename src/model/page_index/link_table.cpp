#include "model/page_index/link_table.h"

#include <algorithm>
#include <unordered_set>

#include "model/page_links.h"

namespace model::page_index {

std::vector<std::string> LinkedTitles(std::string_view text) {
  std::unordered_set<std::string_view> seen;
  ForEachPageLink(text, [&seen](const PageLink& link) { seen.insert(link.title); });
  std::vector<std::string> titles(seen.begin(), seen.end());
  std::ranges::sort(titles);
  return titles;
}

}  // namespace model::page_index
