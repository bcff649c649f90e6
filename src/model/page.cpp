#include "model/page.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <vector>

#include "model/history_store.h"
#include "platform/fd.h"
#include "platform/file.h"
#include "platform/mutex.h"
#include "platform/replace_file.h"

namespace model {
namespace {

using platform::Error;
using platform::Result;

constexpr std::string_view dataDir = "data/";

std::string pageName(const std::string& title) { return title + ".txt"; }
std::string pageFile(const std::string& title) { return std::string(dataDir) + pageName(title); }

// Whether the file at path holds exactly bytes, read a piece at a time: a save compares pages
// of any size without holding another copy.
bool fileHolds(const std::string& path, std::string_view bytes) {
  platform::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) != bytes.size())
    return false;
  char piece[64 * 1024];
  std::size_t done = 0;
  for (;;) {
    ssize_t n = ::read(fd.get(), piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0 && done == bytes.size();
    auto count = static_cast<std::size_t>(n);
    if (bytes.substr(done, count) != std::string_view(piece, count)) return false;
    done += count;
  }
}

// Whether the files at a and b hold the same bytes, read a piece at a time.
bool sameFiles(const std::string& a, const std::string& b) {
  platform::FileDescriptor fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC));
  platform::FileDescriptor fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fa.valid() || !fb.valid()) return false;
  char pieceA[16 * 1024], pieceB[16 * 1024];
  for (;;) {
    ssize_t n = ::read(fa.get(), pieceA, sizeof pieceA);
    if (n < 0) return false;
    auto count = static_cast<std::size_t>(n);
    std::size_t got = 0;
    while (got < count) {  // the same count from b, however its reads come
      ssize_t m = ::read(fb.get(), pieceB + got, count - got);
      if (m <= 0) return false;
      got += static_cast<std::size_t>(m);
    }
    if (std::string_view(pieceA, count) != std::string_view(pieceB, count)) return false;
    if (count == 0) return ::read(fb.get(), pieceB, 1) == 0;
  }
}

// True when the page file (of size bytes) is the newest revision: it holds nothing unrecorded.
bool isRecorded(const std::string& title, const std::string& file, std::uint64_t size,
                const std::optional<Revision>& newest) {
  return newest && newest->bytes == size &&
         sameFiles(file, history::RevisionPath(title, newest->id));
}

// A save's text, written and synced as the revision and as the page file to be.
struct PreparedSave {
  bool ready = false;
  platform::PendingFile revision;
  platform::PendingFile page;
};

Error prepareSave(const Page& p, PreparedSave& prepared) {
  // Without data/ the history's folder can't be made: the save fails as the page would.
  if (Error err = history::EnsureFolder())
    return err.isNotFound() ? platform::systemError("open", pageFile(p.title), ENOENT) : err;
  const platform::ReplaceOptions together{.syncLater = true};
  auto revision = history::Prepare(p.title, p.body, together);
  if (!revision) return revision.error();
  auto page = platform::prepareFile(std::string(dataDir), pageName(p.title), p.body, together);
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
Result<SaveOutcome> replaceLocked(const Page& p, const std::optional<std::string>& base,
                                  PreparedSave& prepared, bool& wrote,
                                  std::optional<KnownPage>& known) {
  const std::string file = pageFile(p.title);
  std::optional<Revision> newest;
  struct stat st{};
  bool recorded = true;  // the page file holds nothing that no revision has
  if (known) {
    newest = known->newest;
    if (p.body == known->text) {
      wrote = true;  // as the save before it in the turn, it answers once that is synced
      return SaveOutcome{false, newest->id};
    }
  } else {
    const bool exists = ::stat(file.c_str(), &st) == 0;
    if (!exists && errno != ENOENT)
      return std::unexpected(platform::systemError("stat", file, errno));
    auto found = history::Newest(p.title);
    if (!found) return std::unexpected(found.error());
    newest = std::move(*found);
    if (exists && fileHolds(file, p.body)) {
      wrote = true;  // the save that wrote this text may still be syncing it
      return SaveOutcome{false, idOf(newest)};
    }
    recorded = !exists || isRecorded(p.title, file, static_cast<std::uint64_t>(st.st_size), newest);
  }
  if (base && *base != idOf(newest)) return SaveOutcome{true, idOf(newest)};
  // The page changed since it was seen holding this text: prepare now, under the lock.
  if (!prepared.ready) {
    if (Error err = prepareSave(p, prepared)) return std::unexpected(err);
  }
  if (!recorded) {
    auto current = platform::readFile(file);
    if (!current) return std::unexpected(current.error());
    Time modified = Time(std::chrono::seconds(st.st_mtim.tv_sec) +
                         std::chrono::nanoseconds(st.st_mtim.tv_nsec));
    auto handEdit = history::Prepare(p.title, *current);
    if (!handEdit) return std::unexpected(handEdit.error());
    auto kept = history::Record(p.title, *handEdit, current->size(), modified, newest);
    if (!kept) return std::unexpected(kept.error());
    wrote = true;
    newest = std::move(*kept);
  }
  auto saved = history::Record(p.title, prepared.revision, p.body.size(),
                               std::chrono::system_clock::now(), newest);
  if (!saved) return std::unexpected(saved.error());
  wrote = true;
  if (Error err = prepared.page.install()) {
    history::Unrecord(p.title, *saved);
    return std::unexpected(err);
  }
  known = KnownPage{*saved, p.body};
  return SaveOutcome{false, saved->id};
}

// Makes the renames of title's saves so far durable: the revisions, their lines in the change log
// and the page file.
void syncSaves(const std::string& title) {
  history::Sync(title);
  platform::syncPath(std::string(dataDir));
}

// A save waiting for its page's turn.
struct QueuedSave {
  const Page& page;
  const std::optional<std::string>& base;
  PreparedSave& prepared;
  bool wrote = false;
  Result<SaveOutcome> outcome = std::unexpected(Error("save " + page.title + ": not run"));
  bool done = false;   // outcome is set
  bool leads = false;  // runs the next turn
};

// Saves of one page take turns under its lock, but the saves that queue up in this process while
// one turn runs are all run by the next one: one lock taken and one look at the page for them
// all, instead of a lock handed from thread to thread for each.
class PageTurns {
 public:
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
    const bool wrote = runTurn(title, batch);
    lock.lock();
    // The next turn may record while this one syncs: the lock is needed only for the order.
    queue.running = !queue.waiting.empty();
    if (queue.running) queue.waiting.front()->leads = true;
    turnEnded_.notifyAll();
    lock.unlock();
    if (wrote) syncSaves(title);
    lock.lock();
    for (QueuedSave* s : batch) s->done = true;
    if (auto idle = queues_.find(title); idle != queues_.end() && !idle->second.running)
      queues_.erase(idle);
    turnEnded_.notifyAll();
  }

 private:
  // Runs the batch under the page's lock; true when any of its saves wrote.
  static bool runTurn(const std::string& title, const std::vector<QueuedSave*>& batch) {
    auto pageLock = history::LockPage(title);
    std::optional<KnownPage> known;
    bool wrote = false;
    for (QueuedSave* s : batch) {
      if (!pageLock) {
        s->outcome = std::unexpected(pageLock.error());
        continue;
      }
      s->outcome = replaceLocked(s->page, s->base, s->prepared, s->wrote, known);
      if (!s->outcome) known.reset();
      wrote = wrote || s->wrote;
    }
    return wrote;
  }

  // Guards the queues and the waiting saves' done and leads.
  platform::Mutex mutex_;
  platform::CondVar turnEnded_;
  struct Queue {
    std::vector<QueuedSave*> waiting;
    bool running = false;  // a turn is under way
  };
  std::map<std::string, Queue, std::less<>> queues_ GUARDED_BY(mutex_);
};

PageTurns& pageTurns() {
  // Never destroyed: a save may still be finishing while the process exits.
  static PageTurns& turns = *new PageTurns;
  return turns;
}

}  // namespace

Page NewPage(std::string title, std::string body) {
  return Page{std::move(title), std::move(body)};
}

Result<Page> LoadPage(const std::string& title) {
  auto body = platform::readFileOften(pageFile(title));
  if (!body) return std::unexpected(body.error());
  return Page{title, std::move(*body)};
}

Result<SaveOutcome> Save(const Page& p, const std::optional<std::string>& base) {
  // The text is written and synced before the page's lock is taken, so that saves of one page
  // overlap on the disk and take turns only for the renames. A save of the text already there
  // (seen without the lock, and checked again under it) needs none of that.
  PreparedSave prepared;
  if (!fileHolds(pageFile(p.title), p.body)) {
    if (Error err = prepareSave(p, prepared)) return std::unexpected(err);
  }
  QueuedSave queued{p, base, prepared};
  pageTurns().run(queued);
  return std::move(queued.outcome);
}

Error Save(const Page& p) {
  auto outcome = Save(p, std::nullopt);
  return outcome ? Error() : outcome.error();
}

Result<std::string> EditBase(const std::string& title) {
  auto newest = history::Newest(title);
  if (!newest) return std::unexpected(newest.error());
  return idOf(*newest);
}

void RemoveStaleTemporaryFiles(std::chrono::seconds age) {
  platform::removeOldTemporaryFiles(std::string(dataDir), age);
  TidyHistory(age);
}

}  // namespace model
