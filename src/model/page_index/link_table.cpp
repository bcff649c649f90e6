/*
 * Keeps two maps in step under one lock: each page's own links, and the reverse map from a target
 * to the pages linking to it, which answers look-ups. Every change to the first map is matched in
 * the second before the lock is released. A target needs no page of its own to have an entry.
 */
#include "model/page_index/link_table.h"

#include <algorithm>
#include <unordered_set>

#include "model/page_links.h"

namespace model::page_index {

void LinkTable::replace(std::unordered_map<std::string, LinkingPage> pages) {
  platform::WriterLock lock(mutex_);
  pages_ = std::move(pages);
  linkedFrom_.clear();
  for (const auto& [title, page] : pages_) addLinks(title, page);
}

void LinkTable::set(const std::string& title, std::optional<LinkingPage> page) {
  platform::WriterLock lock(mutex_);
  auto old = pages_.find(title);
  if (old != pages_.end()) {
    // Must come before the erase: the old link list is what tells which reverse entries name this
    // page. Going from links A, B to B, C takes the title out of A and B, then adds it to B and C.
    removeLinks(title, old->second);
    pages_.erase(old);
  }
  if (!page) return;
  addLinks(title, *page);
  pages_.emplace(title, std::move(*page));
}

std::vector<std::string> LinkTable::linking(const std::string& title) const {
  platform::ReaderLock lock(mutex_);
  auto sources = linkedFrom_.find(title);
  if (sources == linkedFrom_.end()) return {};
  return {sources->second.begin(), sources->second.end()};
}

std::vector<std::string> LinkTable::staleTitles(const std::vector<PageEntry>& files) const {
  std::vector<std::string> stale;
  // Views into files' titles, which outlive this call, so nothing is copied.
  std::unordered_set<std::string_view> present;
  platform::ReaderLock lock(mutex_);
  for (const PageEntry& file : files) {
    present.insert(file.title);
    auto held = pages_.find(file.title);
    if (held == pages_.end() || held->second.bytes != file.bytes || held->second.time != file.time)
      stale.push_back(file.title);
  }
  for (const auto& [title, _] : pages_)
    if (!present.contains(title)) stale.push_back(title);
  return stale;
}

void LinkTable::addLinks(const std::string& title, const LinkingPage& page) {
  for (const std::string& target : page.links) linkedFrom_[target].insert(title);
}

void LinkTable::removeLinks(const std::string& title, const LinkingPage& page) {
  for (const std::string& target : page.links) {
    auto sources = linkedFrom_.find(target);
    if (sources == linkedFrom_.end()) continue;
    sources->second.erase(title);
    // Drops a target nobody links to any more, so the map doesn't grow with every title ever
    // linked.
    if (sources->second.empty()) linkedFrom_.erase(sources);
  }
}

std::vector<std::string> LinkedTitles(std::string_view text) {
  std::vector<std::string> titles;
  for (const PageLink& link : FindPageLinks(text)) titles.emplace_back(link.title);
  std::ranges::sort(titles);
  // Only neighbouring repeats are found, hence the sort: B, A, B becomes A, B, B and then A, B.
  auto repeats = std::ranges::unique(titles);
  titles.erase(repeats.begin(), repeats.end());
  return titles;
}

}  // namespace model::page_index
