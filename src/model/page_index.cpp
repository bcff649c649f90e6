#include "model/page_index.h"

#include "model/page_index/schedule.h"
#include "model/page_index/state.h"
#include "model/page_index/statements.h"
#include "model/search_query.h"

namespace model {
namespace {

using platform::Error;
using platform::Result;
using platform::sqlite::Database;

// This process's index and the work it runs in the background.
struct ProcessIndex {
  page_index::IndexState state;
  page_index::IndexSchedule schedule{state};
};

ProcessIndex& index() {
  // Never destroyed: the pool may still use it while the process exits.
  static ProcessIndex& it = *new ProcessIndex;
  return it;
}

// The index, current with the change log, for a look-up; nothing when it is not ready.
Database* current() {
  auto& [state, schedule] = index();
  if (!state.ready()) return nullptr;
  if (!state.upToDate()) {
    if (Error err = state.catchUp(true)) {
      schedule.broken(err);
      return nullptr;
    }
  }
  auto db = state.reader();
  if (!db) {
    schedule.broken(db.error());
    return nullptr;
  }
  return *db;
}

}  // namespace

void StartPageIndex(std::chrono::seconds handEditInterval) {
  index().schedule.start(handEditInterval);
}

bool PageIndexReady() { return index().state.ready(); }

void IndexAfterSave() { index().schedule.catchUpSoon(); }

Result<std::vector<PageEntry>> ListPages() {
  if (Database* db = current()) {
    auto pages = page_index::SelectPages(*db);
    if (pages) return pages;
    index().schedule.broken(pages.error(), db->damaged());
  }
  auto pages = ListPageFiles();
  if (pages) SortByTitle(*pages);
  return pages;
}

Result<std::vector<SearchResult>> SearchPages(std::string_view q) {
  std::vector<SearchTerm> terms = ParseSearch(q);
  if (terms.empty()) return std::vector<SearchResult>();
  if (Database* db = current()) {
    auto results = page_index::SelectMatches(*db, terms);
    if (results) return results;
    index().schedule.broken(results.error(), db->damaged());
  }
  return ScanPageFiles(terms);
}

std::vector<std::string> Backlinks(const std::string& title) {
  auto& [state, schedule] = index();
  if (!state.ready()) return {};
  if (state.behind()) schedule.catchUpSoon();
  auto db = state.reader();
  if (!db) {
    schedule.broken(db.error());
    return {};
  }
  auto linking = page_index::SelectLinking(**db, title);
  if (linking) return std::move(*linking);
  schedule.broken(linking.error(), (*db)->damaged());
  return {};
}

}  // namespace model
