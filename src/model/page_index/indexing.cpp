#include "model/page_index/indexing.h"

#include <algorithm>

#include "model/history_store.h"
#include "model/page_index/files.h"

namespace model::page_index {

using platform::Error;
using platform::Result;

Result<std::optional<PageText>> ReadPage(const Site& site, const std::string& title) {
  auto lock = history::LockPage(site, title);
  if (!lock) return std::unexpected(lock.error());
  auto entry = StatPage(site, title);
  auto text = entry ? ReadPagePrefix(site, title,
                                     std::min<std::uint64_t>(entry->bytes + 1, maxIndexedBytes))
                    : std::unexpected(entry.error());
  if (text) return PageText{std::move(*entry), std::move(*text)};
  if (text.error().isNotFound()) return std::nullopt;
  return std::unexpected(text.error());
}

std::optional<LinkingPage> LinkingPageOf(const std::optional<PageText>& page) {
  if (!page) return std::nullopt;
  return LinkingPage{page->entry.bytes, page->entry.time, LinkedTitles(page->text)};
}

Error IndexPage(Writer& w, LinkTable& links, const std::string& title) {
  auto page = ReadPage(*w.site, title);
  if (!page) return page.error();
  std::optional<LinkingPage> linking = LinkingPageOf(*page);
  const std::vector<std::string> none;
  if (Error err = w.write(title, std::move(*page), linking ? linking->links : none)) return err;
  links.set(title, std::move(linking));
  return Error();
}

Error Reindex(Writer& w, LinkTable& links, const std::vector<std::string>& titles) {
  if (titles.empty()) return Error();
  if (Error err = w.db.exec("BEGIN IMMEDIATE")) return err;
  for (const std::string& title : titles) {
    if (Error err = IndexPage(w, links, title)) return w.rollback(err);
  }
  return w.db.exec("COMMIT");
}

}  // namespace model::page_index
