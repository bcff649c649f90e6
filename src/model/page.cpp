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

// Writes and syncs the save's files. seen is the page file as the caller just found it (missing:
// a notFound error; not looked at: any other), so that its mode needs no second look.
Error prepareSave(const Site& site, const Page& p, const Result<platform::FileStamp>& seen,
                  PreparedSave& prepared) {
  // Checked before anything is written, so a refused save leaves no file behind.
  if (Error err = platform::checkRoomToGrow(site.dataDir())) return err;
  platform::ReplaceOptions together{.syncLater = true};
  auto revision = history::Prepare(site, p.title, p.body, together);
  // Without data/ the history's folder can't be made: the save fails as the page would.
  if (!revision && revision.error().isNotFound())
    return platform::systemError("open", site.pageFile(p.title), ENOENT);
  if (!revision) return revision.error();
  if (seen) {
    together.replaces = platform::Replaces::known;
    together.replacedMode = seen->mode & 07777;
  } else if (seen.error().isNotFound()) {
    together.replaces = platform::Replaces::nothing;
  }
  auto page = platform::prepareFile(site.dataDir(), pageName(p.title), p.body, together);
  if (!page) return page.error();
  if (Error err = revision->sync()) return err;
  if (Error err = page->sync()) return err;
  prepared.revision = std::move(*revision);
  prepared.page = std::move(*page);
  prepared.ready = true;
  return Error();
}

// True when the page file, found as seen, holds text: its size first, its bytes only then.
bool holds(const std::string& file, const Result<platform::FileStamp>& seen,
           std::string_view text) {
  return seen && static_cast<std::uint64_t>(seen->size) == text.size() &&
         platform::fileHolds(file, text);
}

// The newest revision's id, or noRevision.
std::string idOf(const std::optional<Revision>& newest) {
  return newest.has_value() ? newest->id : std::string(noRevision);
}

// What the holder of a page's lock knows of the page after a save of its own in the same turn:
// the page file will hold text, and newest is the revision that records it.
struct KnownPage {
  Revision newest;
  std::string_view text;
};

// A save waiting for its page's turn.
struct QueuedSave {
  QueuedSave(const Page& p, const std::optional<std::string>& b, const Mark& m,
             PreparedSave& prepared)
      : page(p), base(b), mark(m), prepared(prepared) {}

  const Page& page;
  const std::optional<std::string>& base;
  const Mark& mark;
  PreparedSave& prepared;
  bool wrote = false;    // answers only once synced: it recorded, or found its text there
  bool records = false;  // its revision is planned in the turn's batch
  Result<SaveOutcome> outcome = std::unexpected(Error("save " + page.title + ": not run"));
  bool done = false;        // outcome is set
  bool leads = false;       // runs the next turn
  platform::CondVar woken;  // done or leads changed
};

// Decides a save under the page's lock: a conflict, its text there already, or its revision
// planned in records (recorded once named). With known, the page is as the turn's saves so far
// leave it and needs no second look; a failure leaves known as it was, as it changes nothing.
Result<SaveOutcome> planLocked(const Site& site, QueuedSave& s, history::RecordBatch& records,
                               std::optional<KnownPage>& known) {
  const Page& p = s.page;
  const std::string file = site.pageFile(p.title);
  std::optional<Revision> newest;
  Result<platform::FileStamp> seen = std::unexpected(Error("the turn knows the page"));
  if (known) {
    newest = known->newest;
    if (p.body == known->text) {
      s.wrote = true;  // as the save before it in the turn, it answers once that is synced
      return SaveOutcome{false, newest->id};
    }
  } else {
    seen = platform::statFile(file);
    if (!seen && !seen.error().isNotFound()) return std::unexpected(seen.error());
    auto found = history::Newest(site, p.title);
    if (!found) return std::unexpected(found.error());
    newest = std::move(*found);
    if (holds(file, seen, p.body)) {
      s.wrote = true;  // the save that wrote this text may still be syncing it
      return SaveOutcome{false, idOf(newest)};
    }
  }
  if (s.base && *s.base != idOf(newest)) return SaveOutcome{true, idOf(newest)};
  // The page changed since it was seen holding this text: prepare now, under the lock.
  if (!s.prepared.ready) {
    if (Error err = prepareSave(site, p, seen, s.prepared)) return std::unexpected(err);
  }
  if (seen) {
    auto kept = history::KeepHandEdit(site, p.title, *seen, newest);
    if (!kept) return std::unexpected(kept.error());
    s.wrote = s.wrote || idOf(*kept) != idOf(newest);
    newest = std::move(*kept);
  }
  Revision planned = records.add(s.prepared.revision, p.body.size(),
                                 std::chrono::system_clock::now(), newest, s.mark);
  s.wrote = true;
  s.records = true;
  known = KnownPage{planned, p.body};
  return SaveOutcome{false, planned.id};
}

// Records the turn's planned revisions: their lines in one write, then for each in order its
// revision file and the page file. A save that fails there fails the ones after it, whose lines
// then name files that never come, as the lists allow.
void recordLocked(const Site& site, const std::string& title,
                  const std::vector<QueuedSave*>& recording, history::RecordBatch& records) {
  Error failure = records.log();
  std::optional<Revision> newest;  // the last revision named that stays
  bool redirectChecked = false;
  for (QueuedSave* s : recording) {
    if (failure) {
      s->outcome = std::unexpected(failure);
      continue;
    }
    auto named = records.nameNext();
    if (!named) {
      failure = named.error();
      s->outcome = std::unexpected(failure);
      continue;
    }
    if (Error err = s->prepared.page.install()) {
      history::Unrecord(site, title, *named);
      failure = err;
      s->outcome = std::unexpected(failure);
      continue;
    }
    newest = *named;
    // A save to a title renamed away makes it a page again.
    if (!redirectChecked && RedirectOf(site, title)) {
      if (Error err = RemoveRedirect(site, title)) {
        s->outcome = std::unexpected(err);
        continue;
      }
    }
    redirectChecked = true;
  }
  records.finish(newest);
}

// Makes the renames of title's saves so far durable: the revisions, their lines in the change log
// and the page file.
void syncSaves(const Site& site, const std::string& title) {
  history::Sync(site, title);
  platform::syncPath(site.dataDir());
}

}  // namespace

// Saves of one page take turns under its lock, but the saves that queue up in this process while
// one turn runs are all run by the next one: one lock taken, one look at the page, one write to
// the change log and one round of syncs for them all, instead of a lock handed from thread to
// thread for each. Each waiting save is woken only when its own state changes.
class PageTurns {
 public:
  explicit PageTurns(const Site& site) : site_(site) {}

  void run(QueuedSave& save) EXCLUDES(mutex_) {
    const std::string& title = save.page.title;
    platform::MutexLock lock(mutex_);
    Queue& queue = queues_[title];
    queue.waiting.push_back(&save);
    if (queue.running) {
      while (!save.done && !save.leads) save.woken.wait(mutex_);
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
    if (queue.running) {
      queue.waiting.front()->leads = true;
      queue.waiting.front()->woken.notifyAll();
    }
    lock.unlock();
    if (wrote) syncSaves(site_, title);
    lock.lock();
    // Woken under the lock: a save's state, its wake-up among it, ends once it sees done.
    for (QueuedSave* s : batch) {
      s->done = true;
      s->woken.notifyAll();
    }
    if (auto idle = queues_.find(title); idle != queues_.end() && !idle->second.running)
      queues_.erase(idle);
  }

 private:
  // Runs the batch under the page's lock; true when any of its saves wrote.
  static bool runTurn(const Site& site, const std::string& title,
                      const std::vector<QueuedSave*>& batch) {
    auto pageLock = history::LockPage(site, title);
    if (!pageLock) {
      for (QueuedSave* s : batch) s->outcome = std::unexpected(pageLock.error());
      return false;
    }
    history::RecordBatch records(site, title);
    std::optional<KnownPage> known;
    std::vector<QueuedSave*> recording;
    bool wrote = false;
    for (QueuedSave* s : batch) {
      s->outcome = planLocked(site, *s, records, known);
      if (s->records) recording.push_back(s);
      wrote = wrote || s->wrote;
    }
    recordLocked(site, title, recording, records);
    return wrote;
  }

  const Site& site_;
  // Guards the queues and the waiting saves' done and leads.
  platform::Mutex mutex_;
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
    : site_(site),
      pool_(pool),
      writers_(std::make_unique<platform::asio::thread_pool>(platform::writerThreads)),
      turns_(std::make_unique<PageTurns>(site)) {}

PageStore::~PageStore() { stop(); }

void PageStore::stop() {
  if (!writers_) return;
  writers_->stop();
  writers_->join();
  writers_.reset();
}

Result<SaveOutcome> PageStore::Save(const Page& p, const std::optional<std::string>& base,
                                    const Mark& mark) {
  // The text is written and synced before the page's lock is taken, so that saves of one page
  // overlap on the disk and take turns only for the renames. A save of the text already there
  // (seen without the lock, and checked again under it) needs none of that.
  PreparedSave prepared;
  const std::string file = site_.pageFile(p.title);
  auto seen = platform::statFile(file);
  if (!holds(file, seen, p.body)) {
    if (Error err = prepareSave(site_, p, seen, prepared)) return std::unexpected(err);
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
  return platform::runBlocking(*writers_, [this, &p, &base, mark] { return Save(p, base, mark); });
}

Task<Error> PageStore::saveAsync(const Page& p, const Mark& mark) {
  return platform::runBlocking(*writers_, [this, &p, mark]() -> Error {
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
