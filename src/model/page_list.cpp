#include "model/page_list.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "model/title.h"

namespace model {
namespace {

constexpr std::string_view dataDir = "data/";
constexpr std::string_view pageSuffix = ".txt";

std::string pagePath(std::string_view title) {
  return std::string(dataDir) + std::string(title) + std::string(pageSuffix);
}

Time modificationTime(const struct stat& st) {
  return Time(std::chrono::duration_cast<Time::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

platform::Result<std::vector<PageEntry>> ListPageFiles() {
  const std::string dir(dataDir);
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return std::unexpected(platform::systemError("open", dir, errno));
  std::vector<PageEntry> pages;
  while (const dirent* e = ::readdir(d.get())) {
    std::string_view name = e->d_name;
    if (!name.ends_with(pageSuffix)) continue;
    name.remove_suffix(pageSuffix.size());
    if (!IsTitle(name)) continue;
    auto page = StatPage(std::string(name));
    if (page) pages.push_back(std::move(*page));  // gone since the directory was read
  }
  return pages;
}

platform::Result<PageEntry> StatPage(const std::string& title) {
  std::string path = pagePath(title);
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected(platform::systemError("stat", path, errno));
  if (!S_ISREG(st.st_mode))
    return std::unexpected(platform::Error::notFound(path + ": not a file"));
  return PageEntry{title, static_cast<std::uint64_t>(st.st_size), modificationTime(st)};
}

bool PageExists(const std::string& title) { return ::access(pagePath(title).c_str(), F_OK) == 0; }

bool TitleBefore(std::string_view a, std::string_view b) {
  auto c = std::lexicographical_compare_three_way(
      a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return lower(x) <=> lower(y); });
  return c != 0 ? c < 0 : a < b;
}

void SortByTitle(std::vector<PageEntry>& pages) {
  std::ranges::sort(
      pages, [](const PageEntry& a, const PageEntry& b) { return TitleBefore(a.title, b.title); });
}

}  // namespace model
