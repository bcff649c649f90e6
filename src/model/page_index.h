// The page index: a full-text index of every page's title and text, the page list and the links
// between pages, kept in SQLite (FTS5) under data/.index/. It is a cache, never the truth: the
// page files and the history's change log are. Deleting data/.index/ at any time only makes the
// server build it again from data/, in the background; until it is ready, the lists below are
// made from the directory and the page files instead.
//
// It follows every save, by this process or another one sharing data/, through the change log,
// and checks data/ for pages edited by hand every handEditInterval, and at once after a restart.
// Every call below but StartPageIndex and IndexAfterSave blocks on the disk: an
// event loop runs it via platform::runBlocking.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/page_list.h"
#include "model/search.h"
#include "platform/error.h"

namespace model {

// Opens the index on the I/O pool, or builds it when it is missing or damaged, brings it up to
// date and then keeps looking for hand edits. Returns at once.
void StartPageIndex(std::chrono::seconds handEditInterval = std::chrono::seconds(20));

// True once the index is built and current; until then the calls below read data/ instead.
bool PageIndexReady();

// Brings the index up to date with the change log (after a save), on the I/O pool: the caller never
// waits for it, and a failure only leaves the work to the next look-up.
void IndexAfterSave();

// Every page, sorted by title without regard to case (titles that differ only in case by
// their bytes).
platform::Result<std::vector<PageEntry>> ListPages();

// The pages whose title or text hold every word and phrase of q, best first, at most
// maxSearchResults; none for a q without words.
platform::Result<std::vector<SearchResult>> SearchPages(std::string_view q);

// The titles of the pages that link to title, sorted as ListPages sorts; none while the index
// is not ready. Reads the index on disk as it is (the links are never all held in memory), so
// it blocks: a view calls it off the loop. When a change was logged since the index last caught
// up it starts a catch-up on the pool, so a save shows in the backlinks of the views after it
// has been applied; a view never waits behind the saves that keep the pool busy.
std::vector<std::string> Backlinks(const std::string& title);

}  // namespace model
