// The pages in data/ as the directory holds them: what the page list shows while the index is
// not ready, and what the index is built from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/history.h"
#include "model/site.h"
#include "platform/error.h"

namespace model {

struct PageEntry {
  std::string title;
  std::uint64_t bytes = 0;
  Time time;  // the page file's last modification
};

// Every page file in data/ (a name the title guard takes, then ".txt"), in no order.
platform::Result<std::vector<PageEntry>> ListPageFiles(const Site& site);

// The entry of title's page file, or a notFound error.
platform::Result<PageEntry> StatPage(const Site& site, const std::string& title);

// True when title's page file exists.
bool PageExists(const Site& site, const std::string& title);

// The order of the page list: titles without regard to case, titles that differ only in case by
// their bytes.
bool TitleBefore(std::string_view a, std::string_view b);

// Sorts by TitleBefore.
void SortByTitle(std::vector<PageEntry>& pages);

}  // namespace model
