/*
 * Reads page entries straight from the data folder and puts them in title order. ListPageFiles
 * filters the folder's names and passes each title to StatPage, which takes size and time from the
 * file's stamp; the texts are not opened.
 */
#include "model/page_list.h"

#include <algorithm>

#include "model/title.h"
#include "platform/fs/file_stamp.h"
#include "platform/fs/folder.h"
#include "platform/fs/path.h"

namespace model {
namespace {

constexpr std::string_view pageSuffix = ".txt";

Time modificationTime(const platform::FileStamp& stamp) {
  return Time(std::chrono::duration_cast<Time::duration>(std::chrono::nanoseconds(stamp.modified)));
}

// Folds only ASCII letters, as SQLite's NOCASE does, so this order agrees with the one SelectPages
// asks for.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

platform::Result<std::vector<PageEntry>> ListPageFiles(const Site& site) {
  auto names = platform::listFolder(site.dataDir());
  if (!names) return std::unexpected(names.error());
  std::vector<PageEntry> pages;
  for (std::string_view name : *names) {
    if (!name.ends_with(pageSuffix)) continue;
    name.remove_suffix(pageSuffix.size());
    if (!IsTitle(name)) continue;
    auto page = StatPage(site, std::string(name));
    if (page) pages.push_back(std::move(*page));  // gone since the directory was read
  }
  return pages;
}

platform::Result<PageEntry> StatPage(const Site& site, const std::string& title) {
  std::string path = site.pageFile(title);
  auto stamp = platform::statFile(path);
  if (!stamp) return std::unexpected(stamp.error());
  // A folder named like a page file counts as not found, so callers need no case for it.
  if (!stamp->isRegular()) return std::unexpected(platform::Error::notFound(path + ": not a file"));
  return PageEntry{title, static_cast<std::uint64_t>(stamp->size), modificationTime(*stamp)};
}

bool PageExists(const Site& site, const std::string& title) {
  return platform::pathExists(site.pageFile(title));
}

bool TitleBefore(std::string_view a, std::string_view b) {
  auto c = std::lexicographical_compare_three_way(
      a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return lower(x) <=> lower(y); });
  // "apple" and "Apple" are equal once folded, so their bytes decide: 'A' is 65 and 'a' 97, which
  // puts "Apple" first.
  return c != 0 ? c < 0 : a < b;
}

void SortByTitle(std::vector<PageEntry>& pages) {
  std::ranges::sort(
      pages, [](const PageEntry& a, const PageEntry& b) { return TitleBefore(a.title, b.title); });
}

}  // namespace model
