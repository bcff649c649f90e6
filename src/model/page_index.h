// The page index: a full-text index of every page's title and text, the page list and the links
// between pages, kept in SQLite (FTS5) in the site's data/.index/. It is a cache, never the truth:
// the page files and the history's change log are. Deleting data/.index/ at any time only makes the
// server build it again from data/, in the background; until it is ready, the lists below are
// made from the directory and the page files instead.
//
// It follows every save, by this process or another one sharing data/, through the change log,
// and checks data/ for pages edited by hand every handEditInterval, and at once after a restart.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "model/page_index/memo.h"
#include "model/page_index/schedule.h"
#include "model/page_index/state.h"
#include "model/page_list.h"
#include "model/search.h"
#include "model/site.h"
#include "platform/error.h"
#include "platform/sqlite/sqlite.h"
#include "platform/task.h"

namespace model {

// The index of one site. Its calls that block on the disk say so; the ones that return a Task
// run them on the pool for an event loop.
class PageIndex {
 public:
  PageIndex(const Site& site, platform::asio::thread_pool& pool);
  PageIndex(const PageIndex&) = delete;
  PageIndex& operator=(const PageIndex&) = delete;

  // Opens the index on the pool, or builds it when it is missing or damaged, brings it up to
  // date and then keeps looking for hand edits. Returns at once; the work ends with the pool.
  void start(std::chrono::seconds handEditInterval = std::chrono::seconds(20));

  // Ends the index's background work (a build under way ends first). The pool's work ends with
  // the pool.
  void stop() { schedule_.stop(); }

  // True once the index is built and current; until then the calls below read data/ instead.
  bool ready() const { return state_.ready(); }

  // Brings the index up to date with the change log (after a save), on the pool: the caller
  // never waits for it, and a failure only leaves the work to the next look-up.
  void afterSave() { schedule_.catchUpSoon(); }

  // Every page, sorted by title without regard to case (titles that differ only in case by
  // their bytes). Blocks on the disk.
  platform::Result<std::vector<PageEntry>> listPages();
  platform::Task<platform::Result<std::vector<PageEntry>>> listPagesAsync();

  // A text made of the page list (the list rendered, say) by make, which may refuse with an
  // error. The text make gave for key before is given again while the index holds the same
  // pages; make runs again after a change to them, for another key, and every time while the
  // index is not ready. Blocks on the disk; the Task runs make on the pool too.
  using ListText = std::function<platform::Result<std::string>(const std::vector<PageEntry>&)>;
  platform::Result<std::shared_ptr<const std::string>> pageListText(const std::string& key,
                                                                    const ListText& make);
  platform::Task<platform::Result<std::shared_ptr<const std::string>>> pageListTextAsync(
      std::string key, ListText make);

  // The pages whose title or text hold every word and phrase of q, best first, at most
  // maxSearchResults; none for a q without words. The answer to the same words is kept while
  // the index holds the same pages. Blocks on the disk.
  platform::Result<std::vector<SearchResult>> searchPages(std::string_view q);
  platform::Task<platform::Result<std::vector<SearchResult>>> searchPagesAsync(std::string q);

  // The titles of the pages that link to title, sorted as listPages sorts; none while the index
  // is not ready. Reads the index on disk as it is (the links are never all held in memory), so
  // it blocks on the disk: a view calls it off the loop. When a change was logged since the
  // index last caught up it starts a catch-up on the pool, so a save shows in the backlinks of
  // the views after it has been applied; a view never waits behind the saves that keep the pool
  // busy.
  std::vector<std::string> backlinks(const std::string& title);

  // The titles of the pages that link to title now, sorted as listPages sorts: from the links
  // once caught up with the change log, or from the page files while the index is not ready.
  // Blocks on the disk.
  platform::Result<std::vector<std::string>> linkingNow(const std::string& title);

 private:
  // The index, current with the change log, for a look-up; nothing when it is not ready.
  platform::sqlite::Database* current();

  const Site& site_;
  platform::asio::thread_pool& pool_;
  page_index::IndexState state_;
  page_index::IndexSchedule schedule_;
  page_index::Memo<std::vector<SearchResult>> searches_;
  page_index::Memo<std::string> lists_;
};

}  // namespace model
