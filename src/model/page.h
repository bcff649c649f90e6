// Page: a plain-text page kept as the file data/Title.txt of its site (Site::pageFile). Titles
// reach the store only through the title guard (ASCII letters and digits), which keeps file
// names inside data/.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "model/history.h"
#include "model/site.h"
#include "platform/blocking.h"
#include "platform/error.h"
#include "platform/task.h"

namespace model {

struct Page {
  std::string title;
  std::string body;  // bytes, kept exactly as given
};

// A page holding title and body.
Page NewPage(std::string title, std::string body);

// The page stored under title in site, or the system's error. A page that does not exist gives
// a notFound error ("open data/Home.txt: no such file or directory"); one that exists but can't
// be read now gives any other ("open data/Home.txt: too many open files"). Reads the page cache
// in microseconds: an event loop calls it.
platform::Result<Page> LoadPage(const Site& site, const std::string& title);

// The base of an edit of title that begins now.
platform::Result<std::string> EditBase(const Site& site, const std::string& title);

// Start-up clean-up of data/ and its history: removes the temporary files that saves cut off by
// a crash left, once they are older than age (no save takes that long, so a file that old
// belongs to no save still in progress, in this process or in another one sharing data/), and
// finishes the saves a crash cut off between their revision and the page file. Other files are
// never touched.
void RemoveStaleTemporaryFiles(const Site& site, std::chrono::seconds age = std::chrono::hours(1));

// What a save did.
struct SaveOutcome {
  bool conflict = false;  // the edit's base was no longer the newest revision: nothing written
  std::string newest;     // the page's newest revision now (noRevision when it has none)
};

class PageTurns;

// The page store of a site: saves, and the reads of the history that an event loop must not
// wait for. The calls that return a Task resume the caller on its own executor: reads run on
// pool, writes on the store's own writer threads, so that saves never hold the threads that
// serve reads; the others block.
class PageStore {
 public:
  PageStore(const Site& site, platform::asio::thread_pool& pool);
  ~PageStore();
  PageStore(const PageStore&) = delete;
  PageStore& operator=(const PageStore&) = delete;

  const Site& site() const { return site_; }

  // Stores the page's body as its file, replacing any earlier content in one step: a reader
  // sees the old page or the new one, and a failed save leaves the old page whole. The body
  // becomes the page's newest revision, unless it equals the page's text already; bytes in the
  // page file that no save recorded (a hand edit, a page older than the history) are recorded
  // first, dated by the file's modification time. With a base (the newest revision when the
  // edit began, or noRevision), a page whose newest revision has changed since is left alone: a
  // conflict. Saves of one page, in any process sharing data/, run one at a time, so the page
  // file is always its newest revision. Returns once everything is on disk. A new file gets the
  // permission bits 0600 (less the file-creation mask); an existing one keeps its own. A save
  // that would write while no more than the disk's reserve is free (platform::checkRoomToGrow)
  // writes nothing and fails with a noSpace error. The new revision carries mark (a revert's, a
  // link update's); bytes kept from a hand edit are marked as one. A save to a title renamed
  // away makes it a page again: its redirect ends.
  platform::Result<SaveOutcome> Save(const Page& p, const std::optional<std::string>& base,
                                     const Mark& mark = {});

  // Save without a base: the last save wins, and every text is in the history.
  platform::Error Save(const Page& p);

  // Save, on the pool; the caller awaits it at once.
  platform::Task<platform::Result<SaveOutcome>> saveAsync(const Page& p,
                                                          const std::optional<std::string>& base,
                                                          const Mark& mark);
  platform::Task<platform::Error> saveAsync(const Page& p, const Mark& mark);

  // Runs fn, other blocking work on the site's pages (a rename, a delete), on the writers.
  template <typename F>
  auto runAsync(F fn) {
    return platform::runBlocking(*writers_, std::move(fn));
  }

  // Stops the writers: the work under way ends first, the work queued is dropped (before the
  // event loops whose coroutines it would resume). Only the first call does anything.
  void stop();

  // History, LoadRevision, FindRevision and RecentChanges (model/history.h), on the pool.
  platform::Task<platform::Result<std::vector<Revision>>> historyAsync(std::string title);
  platform::Task<platform::Result<std::string>> loadRevisionAsync(std::string title,
                                                                  std::string id);
  platform::Task<platform::Result<Revision>> findRevisionAsync(std::string title, std::string id);
  platform::Task<platform::Result<std::vector<Change>>> recentChangesAsync(std::size_t limit);

 private:
  const Site& site_;
  platform::asio::thread_pool& pool_;
  std::unique_ptr<platform::asio::thread_pool> writers_;
  std::unique_ptr<PageTurns> turns_;
};

}  // namespace model
