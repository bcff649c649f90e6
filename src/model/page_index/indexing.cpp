/*
 * Brings the index in line with page files as they stand on disk. Reindex opens one transaction
 * and has IndexPage read each title and hand its text and links to the writer; IndexPage leaves
 * the transaction to its caller.
 */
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
  // Reached whether the stat or the read found no file, so a missing page is an answer here and
  // not a failure.
  if (text.error().isNotFound()) return std::nullopt;
  return std::unexpected(text.error());
}

Error IndexPage(Writer& w, const std::string& title) {
  auto page = ReadPage(*w.site, title);
  if (!page) return page.error();
  std::optional<PageText>& text = *page;
  std::vector<std::string> links;
  // Taken before the next line moves the text away.
  if (text) links = LinkedTitles(text->text);
  return w.write(title, std::move(text), links);
}

Error Reindex(Writer& w, const std::vector<std::string>& titles) {
  if (titles.empty()) return Error();
  if (Error err = w.db.exec("BEGIN IMMEDIATE")) return err;
  for (const std::string& title : titles) {
    if (Error err = IndexPage(w, title)) return w.rollback(err);
  }
  if (Error err = w.countChange()) return w.rollback(err);
  return w.db.exec("COMMIT");
}

}  // namespace model::page_index
