#include "model/page.h"

#include <cerrno>
#include <cstdint>
#include <map>
#include <vector>

#include "model/history_store.h"
#include "model/page_life.h"
#include "model/redirects.h"
#include "platform/blocking.h"
#include "platform/disk_space.h"
#include "platform/fs/file.h"
#include "platform/fs/file_stamp.h"
#include "platform/fs/replace_file.h"
#include "platform/mutex.h"

namespace model {
namespace {

using platform::Error;
using platform::Result;
using platform::Task;

std::string pageName(const std::string& title) { return title + ".txt"; }

// A save's text, written and synced as the revision and as the page file to be.
struct PreparedSave {
  bool ready = false;
  platform::PendingFile revision;
  platform::PendingFile page;
};

Error prepareSave(const Site& site, const Page& p, PreparedSave& prepared) {
  // Checked before anything is written, so a refused save leaves no file behind.
  if (Error err = platform::checkRoomToGrow(site.dataDir())) return err;
  // Without data/ the history's folder can't be made: the save fails as the page would.
  if (Error err = history::EnsureFolder(site))
    return err.isNotFound() ? platform::systemError("open", site.pageFile(p.title), ENOENT) : err;
  const platform::ReplaceOptions together{.syncLater = true};
  auto revision = history::Prepare(site, p.title, p.body, together);
  if (!revision) return revision.error();
  auto page = platform::prepareFile(site.dataDir(), pageName(p.title), p.body, together);
  if (!page) return page.error();
  if (Error err = revision->sync()) return err;
  if (Error err = page->sync()) return err;
  prepared.revision = std::move(*revision);
  prepared.page = std::move(*page);
  prepared.ready = true;
  return Error();
}

// The newest revision's id, or noRevision.
std::string idOf(const std::optional<Revision>& newest) {
  return newest.has_value() ? newest->id : std::string(noRevision);
}

// What the holder of a page's lock knows of the page after a save of its own in the same turn:
// the page file holds text, and newest is the revision that recorded it.
struct KnownPage {
  Revision newest;
  std::string_view text;
};

// The part of a save that runs under the page's lock: compares, records and renames. Sets wrote
// when the save answers only once synced: it renamed something, or found its text there from a
// save that may not have synced yet. With known, the page is as the
// turn's last save left it and needs no second look.
Result<SaveOutcome> replaceLocked(const Site& site, const Page& p,
                                  const std::optional<std::string>& base, const Mark& mark,
                                  PreparedSave& prepared, bool& wrote,
                                  std::optional<KnownPage>& known) {
  const std::string file = site.pageFile(p.title);
  std::optional<Revision> newest;
  std::optional<platform::FileStamp> st;  // the page file's, unless the turn knows the page
  if (known) {
    newest = known->newest;
    if (p.body == known->text) {
      wrote = true;  // as the save before it in the turn, it answers once that is synced
      return SaveOutcome{false, newest->id};
    }
  } else {
    auto stamp = platform::statFile(file);
    const bool exists = stamp.has_value();
    if (!exists && !stamp.error().isNotFound()) return std::unexpected(stamp.error());
    if (exists) st = *stamp;
    auto found = history::Newest(site, p.title);
    if (!found) return std::unexpected(found.error());
    newest = std::move(*found);
    if (exists && platform::fileHolds(file, p.body)) {
      wrote = true;  // the save that wrote this text may still be syncing it
      return SaveOutcome{false, idOf(newest)};
    }
  }
  if (base && *base != idOf(newest)) return SaveOutcome{true, idOf(newest)};
  // The page changed since it was seen holding this text: prepare now, under the lock.
  if (!prepared.ready) {
    if (Error err = prepareSave(site, p, prepared)) return std::unexpected(err);
  }
  if (st) {
    auto kept = history::KeepHandEdit(site, p.title, *st, newest);
    if (!kept) return std::unexpected(kept.error());
    wrote = wrote || idOf(*kept) != idOf(newest);
    newest = std::move(*kept);
  }
  auto saved = history::Record(site, p.title, prepared.revision, p.body.size(),
                               std::chrono::system_clock::now(), newest, mark);
  if (!saved) return std::unexpected(saved.error());
  wrote = true;
  if (Error err = prepared.page.install()) {
    history::Unrecord(site, p.title, *saved);
    return std::unexpected(err);
  }
  // A save to a title renamed away makes it a page again.
  if (!known && RedirectOf(site, p.title)) {
    if (Error err = RemoveRedirect(site, p.title)) return std::unexpected(err);
  }
  known = KnownPage{*saved, p.body};
  return SaveOutcome{false, saved->id};
}

// Makes the renames of title's saves so far durable: the revisions, their lines in the change log
// and the page file.
void syncSaves(const Site& site, const std::string& title) {
  history::Sync(site, title);
  platform::syncPath(site.dataDir());
}

// A save waiting for its page's turn.
struct QueuedSave {
  const Page& page;
  const std::optional<std::string>& base;
  const Mark& mark;
  PreparedSave& prepared;
  bool wrote = false;
  Result<SaveOutcome> outcome = std::unexpected(Error("save " + page.title + ": not run"));
  bool done = false;   // outcome is set
  bool leads = false;  // runs the next turn
};

}  // namespace

// Saves of one page take turns under its lock, but the saves that queue up in this process while
// one turn runs are all run by the next one: one lock taken and one look at the page for them
// all, instead of a lock handed from thread to thread for each.
class PageTurns {
 public:
  explicit PageTurns(const Site& site) : site_(site) {}

  void run(QueuedSave& save) EXCLUDES(mutex_) {
    const std::string& title = save.page.title;
    platform::MutexLock lock(mutex_);
    Queue& queue = queues_[title];
    queue.waiting.push_back(&save);
    if (queue.running) {
      while (!save.done && !save.leads) turnEnded_.wait(mutex_);
      if (save.done) return;
    }
    // This save's turn: it runs the saves that queued behind the one before, itself first.
    queue.running = true;
    std::vector<QueuedSave*> batch;
    batch.swap(queue.waiting);
    lock.unlock();
    const bool wrote = runTurn(site_, title, batch);
    lock.lock();
    // The next turn may record while this one syncs: the lock is needed only for the order.
    queue.running = !queue.waiting.empty();
    if (queue.running) queue.waiting.front()->leads = true;
    turnEnded_.notifyAll();
    lock.unlock();
    if (wrote) syncSaves(site_, title);
    lock.lock();
    for (QueuedSave* s : batch) s->done = true;
    if (auto idle = queues_.find(title); idle != queues_.end() && !idle->second.running)
      queues_.erase(idle);
    turnEnded_.notifyAll();
  }

 private:
  // Runs the batch under the page's lock; true when any of its saves wrote.
  static bool runTurn(const Site& site, const std::string& title,
                      const std::vector<QueuedSave*>& batch) {
    auto pageLock = history::LockPage(site, title);
    std::optional<KnownPage> known;
    bool wrote = false;
    for (QueuedSave* s : batch) {
      if (!pageLock) {
        s->outcome = std::unexpected(pageLock.error());
        continue;
      }
      s->outcome = replaceLocked(site, s->page, s->base, s->mark, s->prepared, s->wrote, known);
      if (!s->outcome) known.reset();
      wrote = wrote || s->wrote;
    }
    return wrote;
  }

  const Site& site_;
  // Guards the queues and the waiting saves' done and leads.
  platform::Mutex mutex_;
  platform::CondVar turnEnded_;
  struct Queue {
    std::vector<QueuedSave*> waiting;
    bool running = false;  // a turn is under way
  };
  std::map<std::string, Queue, std::less<>> queues_ GUARDED_BY(mutex_);
};

Page NewPage(std::string title, std::string body) {
  return Page{std::move(title), std::move(body)};
}

Result<Page> LoadPage(const Site& site, const std::string& title) {
  auto body = platform::readFileOften(site.pageFile(title));
  if (!body) return std::unexpected(body.error());
  return Page{title, std::move(*body)};
}

PageStore::PageStore(const Site& site, platform::asio::thread_pool& pool)
    : site_(site), pool_(pool), turns_(std::make_unique<PageTurns>(site)) {}

PageStore::~PageStore() = default;

Result<SaveOutcome> PageStore::Save(const Page& p, const std::optional<std::string>& base,
                                    const Mark& mark) {
  // The text is written and synced before the page's lock is taken, so that saves of one page
  // overlap on the disk and take turns only for the renames. A save of the text already there
  // (seen without the lock, and checked again under it) needs none of that.
  PreparedSave prepared;
  if (!platform::fileHolds(site_.pageFile(p.title), p.body)) {
    if (Error err = prepareSave(site_, p, prepared)) return std::unexpected(err);
  }
  QueuedSave queued{p, base, mark, prepared};
  turns_->run(queued);
  return std::move(queued.outcome);
}

Error PageStore::Save(const Page& p) {
  auto outcome = Save(p, std::nullopt);
  return outcome ? Error() : outcome.error();
}

// Not coroutines themselves: the mark is copied into the pool's work before the caller waits,
// and no coroutine takes a class by value from a temporary (which gcc 12 may destroy twice).
Task<Result<SaveOutcome>> PageStore::saveAsync(const Page& p,
                                               const std::optional<std::string>& base,
                                               const Mark& mark) {
  return platform::runBlocking(pool_, [this, &p, &base, mark] { return Save(p, base, mark); });
}

Task<Error> PageStore::saveAsync(const Page& p, const Mark& mark) {
  return platform::runBlocking(pool_, [this, &p, mark]() -> Error {
    auto outcome = Save(p, std::nullopt, mark);
    return outcome ? Error() : outcome.error();
  });
}

Task<Result<std::vector<Revision>>> PageStore::historyAsync(std::string title) {
  co_return co_await platform::runBlocking(pool_, [&] { return History(site_, title); });
}

Task<Result<std::string>> PageStore::loadRevisionAsync(std::string title, std::string id) {
  co_return co_await platform::runBlocking(pool_, [&] { return LoadRevision(site_, title, id); });
}

Task<Result<Revision>> PageStore::findRevisionAsync(std::string title, std::string id) {
  co_return co_await platform::runBlocking(pool_, [&] { return FindRevision(site_, title, id); });
}

Task<Result<std::vector<Change>>> PageStore::recentChangesAsync(std::size_t limit) {
  co_return co_await platform::runBlocking(pool_, [&] { return RecentChanges(site_, limit); });
}

Result<std::string> EditBase(const Site& site, const std::string& title) {
  auto newest = history::Newest(site, title);
  if (!newest) return std::unexpected(newest.error());
  return idOf(*newest);
}

void RemoveStaleTemporaryFiles(const Site& site, std::chrono::seconds age) {
  platform::removeOldTemporaryFiles(site.dataDir(), age);
  platform::removeOldTemporaryFiles(site.redirectsDir(), age);
  TidyHistory(site, age);
  FinishPageLives(site);
}

}  // namespace model
