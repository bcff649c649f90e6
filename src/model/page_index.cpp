/*
 * Answers look-ups over a site's pages from the SQLite index, and reads the page files for
 * listing, search and linkingNow when the index can't answer. Listing and search go through
 * current(), which first catches up with the change log; backlinks takes the index as it stands
 * and keeps its answers per thread, so it may lag behind a save. Failed index queries are reported
 * to schedule_.broken before the fallback runs. The Task versions run the blocking ones on the
 * pool.
 */
#include "model/page_index.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "model/page.h"
#include "model/page_index/statements.h"
#include "model/page_links.h"
#include "model/search_query.h"
#include "platform/blocking.h"
#include "platform/fs/watched_stamps.h"

namespace model {

using platform::Error;
using platform::Result;
using platform::Task;
using platform::sqlite::Database;

namespace {

// The backlinks this thread looked up, kept while its change notices show that nothing changed
// since: no page, no change log entry, nothing in the index's folder (watched through its
// file's stamp). A thread that keeps no stamps keeps none of these either.
class KeptBacklinks {
 public:
  static KeptBacklinks& thisThread() {
    thread_local KeptBacklinks kept;
    return kept;
  }

  // Null when title isn't kept. A new generation says that something changed but not what, so
  // everything is dropped. The pointer leads into the map: use it before the next find or keep on
  // this thread.
  const std::vector<std::string>* find(const std::string& title, std::uint64_t generation) {
    if (generation != generation_) {
      byTitle_.clear();
      generation_ = generation;
    }
    auto at = byTitle_.find(title);
    return at == byTitle_.end() ? nullptr : &at->second;
  }

  void keep(const std::string& title, const std::vector<std::string>& linking) {
    // With 256 titles held, the next keep empties the map and leaves just its own entry, which
    // bounds memory without tracking age.
    if (byTitle_.size() >= maxTitles) byTitle_.clear();
    byTitle_.insert_or_assign(title, linking);
  }

 private:
  static constexpr std::size_t maxTitles = 256;
  std::uint64_t generation_ = 0;
  std::unordered_map<std::string, std::vector<std::string>> byTitle_;
};

}  // namespace

// schedule_ is built from state_, so state_ must stay declared before it in the class.
PageIndex::PageIndex(const Site& site, platform::asio::thread_pool& pool)
    : site_(site), pool_(pool), state_(site), schedule_(state_, pool) {}

void PageIndex::start(std::chrono::seconds handEditInterval) { schedule_.start(handEditInterval); }

// Null sends the caller to the page files: the index isn't ready, its catch-up failed or no reader
// could be had. The last two are also reported to the schedule.
Database* PageIndex::current() {
  if (!state_.ready()) return nullptr;
  if (!state_.upToDate()) {
    if (Error err = state_.catchUp(true)) {
      schedule_.broken(err);
      return nullptr;
    }
  }
  auto db = state_.reader();
  if (!db) {
    schedule_.broken(db.error());
    return nullptr;
  }
  return *db;
}

Result<std::vector<PageEntry>> PageIndex::listPages() {
  if (Database* db = current()) {
    auto pages = page_index::SelectPages(*db);
    if (pages) return pages;
    schedule_.broken(pages.error(), db->damaged());
  }
  auto pages = ListPageFiles(site_);
  // The directory's entries need sorting here, so that both paths give the same order.
  if (pages) SortByTitle(*pages);
  return pages;
}

Task<Result<std::vector<PageEntry>>> PageIndex::listPagesAsync() {
  co_return co_await platform::runBlocking(pool_, [this] { return listPages(); });
}

Result<std::vector<SearchResult>> PageIndex::searchPages(std::string_view q) {
  std::vector<SearchTerm> terms = ParseSearch(q);
  // A query without words ends here, before the index or a page file is touched.
  if (terms.empty()) return std::vector<SearchResult>();
  if (Database* db = current()) {
    auto results = page_index::SelectMatches(*db, terms);
    if (results) return results;
    schedule_.broken(results.error(), db->damaged());
  }
  return ScanPageFiles(site_, terms);
}

Task<Result<std::vector<SearchResult>>> PageIndex::searchPagesAsync(std::string q) {
  // q lives in the coroutine's frame until the awaited work ends, so the lambda may hold it by
  // reference.
  co_return co_await platform::runBlocking(pool_, [&] { return searchPages(q); });
}

std::vector<std::string> PageIndex::backlinks(const std::string& title) {
  if (!state_.ready()) return {};
  if (state_.behind()) schedule_.catchUpSoon();
  static_cast<void>(platform::statFileOften(site_.indexFile()));  // so that its folder is watched
  std::uint64_t generation = platform::watchedGeneration();
  KeptBacklinks& kept = KeptBacklinks::thisThread();
  // Generation 0 means this thread has no change notices to rely on: nothing kept is used, and
  // nothing is kept below.
  if (generation != 0) {
    if (const auto* known = kept.find(title, generation)) return *known;
  }
  auto db = state_.reader();
  if (!db) {
    schedule_.broken(db.error());
    return {};
  }
  auto linking = page_index::SelectLinking(**db, title);
  // Kept only if nothing changed during the query: with generation 7 before and 8 after, the
  // answer is returned but not stored, as it may predate the change.
  if (linking && generation != 0 && generation == platform::watchedGeneration())
    kept.keep(title, *linking);
  // keep stored a copy, so the list itself can be moved out.
  if (linking) return std::move(*linking);
  schedule_.broken(linking.error(), (*db)->damaged());
  return {};
}

Result<std::vector<std::string>> PageIndex::linkingNow(const std::string& title) {
  // Unlike backlinks, this catches up within the call, so changes already logged count in the
  // answer.
  if (state_.ready() && state_.catchUp(true).ok()) {
    auto db = state_.reader();
    if (db) {
      auto linking = page_index::SelectLinking(**db, title);
      if (linking) return linking;
      schedule_.broken(linking.error(), (*db)->damaged());
    }
  }
  auto files = ListPageFiles(site_);
  if (!files) return std::unexpected(files.error());
  SortByTitle(*files);
  // Filled in the order of the sorted files, so it needs no sort of its own.
  std::vector<std::string> linking;
  for (const PageEntry& entry : *files) {
    auto page = LoadPage(site_, entry.title);
    if (!page) continue;  // gone meanwhile
    bool links = false;
    ForEachPageLink(page->body, [&](const PageLink& l) { links = links || l.title == title; });
    if (links) linking.push_back(entry.title);
  }
  return linking;
}

}  // namespace model
