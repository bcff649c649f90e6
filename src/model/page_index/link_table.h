// This process's copy of the index's links, in memory, so that a view lists the pages linking to
// its page without a query and without leaving its event loop. Beside each page's links it keeps
// the size and time of the file they were read from: what the look for hand edits compares.
// Shared by the threads: look-ups wait only while an update changes the maps, never on the disk.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/page_list.h"
#include "platform/mutex.h"

namespace model::page_index {

struct LinkingPage {
  std::uint64_t bytes = 0;
  Time time;
  std::vector<std::string> links;  // the titles it links to, each once
};

class LinkTable {
 public:
  // Holds pages (by title) and nothing else.
  void replace(std::unordered_map<std::string, LinkingPage> pages);

  // Holds page as title's, or nothing of title when page is nullopt (its file is gone).
  void set(const std::string& title, std::optional<LinkingPage> page);

  // The titles of the pages that link to title, sorted as the page list sorts.
  std::vector<std::string> linking(const std::string& title) const;

  // The titles of files whose size or time differ from the table's, or that the table lacks,
  // and the titles the table holds without a file.
  std::vector<std::string> staleTitles(const std::vector<PageEntry>& files) const;

 private:
  struct InTitleOrder {
    bool operator()(const std::string& a, const std::string& b) const { return TitleBefore(a, b); }
  };

  void addLinks(const std::string& title, const LinkingPage& page) REQUIRES(mutex_);
  void removeLinks(const std::string& title, const LinkingPage& page) REQUIRES(mutex_);

  mutable platform::SharedMutex mutex_;
  std::unordered_map<std::string, LinkingPage> pages_ GUARDED_BY(mutex_);
  std::map<std::string, std::set<std::string, InTitleOrder>, std::less<>> linkedFrom_
      GUARDED_BY(mutex_);
};

// The links of text (a page's), each title once.
std::vector<std::string> LinkedTitles(std::string_view text);

}  // namespace model::page_index
