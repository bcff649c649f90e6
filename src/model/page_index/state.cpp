#include "model/page_index/state.h"

#include <unordered_map>

#include "model/history_store.h"
#include "model/page_index/catch_up.h"
#include "model/page_index/files.h"
#include "model/page_index/indexing.h"
#include "model/page_life.h"
#include "platform/disk_space.h"
#include "platform/log.h"

namespace model::page_index {

using platform::Error;
using platform::MutexLock;
using platform::Result;
using platform::sqlite::Database;

void IndexState::prepare() {
  MutexLock lock(writing_);
  auto opened = OpenIndex(site_, damagedInode_);
  if (!opened) opened = buildUnlessBuilt();
  if (!opened) return logFailure(opened.error());
  writer_ = std::move(opened->writer);
  copied_ = std::move(opened->position);
  openInode_ = writer_->inode;
  ++generation_;
  {
    MutexLock caughtUp(caughtUp_);
    caughtUpAt_.reset();  // copied_ is the opened index's position now
  }
  Error err = catchUpWith(*writer_);
  if (err.ok()) {
    auto stale = staleTitles(writer_->db);
    err = stale ? Reindex(*writer_, *stale) : stale.error();
  }
  if (err) return logFailure(err);
  ready_ = true;
  lastFailure_.clear();
}

// Without data/ the site has no pages to index, and the page store says so where it matters.
void IndexState::logFailure(const Error& err) {
  if (!DataFolderExists(site_) || err.text() == lastFailure_) return;
  lastFailure_ = err.text();
  platform::log::print("index: " + err.text());
}

bool IndexState::roomToGrow() {
  Error full = platform::checkRoomToGrow(site_.indexDir());
  if (full.ok()) return true;
  logFailure(Error("update skipped: " + full.text()));
  return false;
}

void IndexState::giveUp(const Error& why, bool damaged) {
  if (damaged) damagedInode_ = IndexInode(site_).value_or(0);
  if (ready_.exchange(false)) platform::log::print("index: " + why.text());
}

Error IndexState::catchUp(bool wait) {
  if (wait)
    writing_.lock();
  else if (!writing_.tryLock())
    return Error();  // whoever holds it catches up
  MutexLock lock(writing_, std::adopt_lock);
  if (!writer_) return Error("index not open");
  return catchUpWith(*writer_);
}

Error IndexState::findHandEdits() {
  auto db = reader();
  if (!db) return db.error();
  auto stale = staleTitles(**db);
  if (!stale) return stale.error();
  // A page removed by hand is recorded as deleted, so that its history says it is gone.
  RecordRemovedPages(site_, *stale);
  MutexLock lock(writing_);
  if (!writer_) return Error("index not open");
  if (Error err = writer_->stillOurs()) return err;
  if (stale->empty() || !roomToGrow()) return Error();
  return Reindex(*writer_, *stale);
}

namespace {

// This thread's connection for look-ups, and the opening of the index it was made after.
thread_local std::optional<Database> threadReader;
thread_local std::uint64_t threadReaderGeneration = 0;

}  // namespace

Result<Database*> IndexState::reader() {
  std::uint64_t now = generation_;
  if (!threadReader || threadReaderGeneration != now) {
    threadReader.reset();
    auto opened = Database::connect(site_.indexFile(), false);
    if (!opened) return std::unexpected(opened.error());
    if (Error err = opened->exec("PRAGMA query_only = 1")) return std::unexpected(err);
    threadReader = std::move(*opened);
    threadReaderGeneration = now;
  }
  return &*threadReader;
}

Result<std::string> IndexState::version() {
  auto reading = reader();
  if (!reading) return std::unexpected(reading.error());
  auto count = ChangeCount(**reading);
  if (!count) return std::unexpected(count.error());
  return std::to_string(threadReaderGeneration) + ":" + *count;
}

bool IndexState::behind() const { return !caughtUpAt(ChangeLogStamp(site_)); }

bool IndexState::upToDate() const {
  std::uint64_t open = openInode_;
  return open != 0 && !behind() && IndexInode(site_) == open;
}

// Builds the index, unless another process has built it meanwhile. One process builds at a
// time: another one waits for it here, reading data/ for its look-ups, and then opens the index
// that one built. A process killed while it builds holds the lock no longer, and the one that
// takes it next finds the index incomplete and builds it again.
Result<OpenedIndex> IndexState::buildUnlessBuilt() {
  MakeIndexFolder(site_);
  auto building = LockBuild(site_);
  if (!building) return std::unexpected(building.error());
  auto opened = OpenIndex(site_, damagedInode_);
  if (opened) return opened;
  // A missing index is built without a word; a damaged one is worth a line.
  bool damaged = IndexInode(site_).has_value();
  if (damaged)
    platform::log::print("index: rebuilding " + site_.indexFile() + ": " + opened.error().text());
  ready_ = false;
  close();
  RemoveIndexFiles(site_);
  damagedInode_ = 0;  // gone, and its number may well be the new file's
  return BuildIndex(site_, damaged);
}

void IndexState::close() {
  writer_.reset();
  openInode_ = 0;
  ++generation_;
}

// Applies the changes logged since the last catch-up, unless the log is as it was then.
Error IndexState::catchUpWith(Writer& w) {
  if (Error err = w.stillOurs()) return err;
  // Taken before the log is read: a change logged meanwhile makes the next stamp differ.
  platform::FileStamp stamp = ChangeLogStamp(site_);
  if (caughtUpAt(stamp)) return Error();
  // Skipped, not failed: the next catch-up applies the changes once there is room.
  if (!roomToGrow()) return Error();
  auto position = ApplyChanges(w, copied_);
  if (!position) return position.error();
  copied_ = std::move(*position);
  MutexLock lock(caughtUp_);
  caughtUpAt_ = stamp;
  return Error();
}

bool IndexState::caughtUpAt(const platform::FileStamp& stamp) const {
  MutexLock lock(caughtUp_);
  return caughtUpAt_ == stamp;
}

Result<std::vector<std::string>> IndexState::staleTitles(Database& db) const {
  auto files = ListPageFiles(site_);
  if (!files) return std::vector<std::string>();
  auto indexed = SelectPages(db);
  if (!indexed) return std::unexpected(indexed.error());
  std::unordered_map<std::string_view, const PageEntry*> held;
  for (const PageEntry& page : *indexed) held.emplace(page.title, &page);
  std::vector<std::string> stale;
  for (const PageEntry& file : *files) {
    auto page = held.find(file.title);
    if (page == held.end() || page->second->bytes != file.bytes || page->second->time != file.time)
      stale.push_back(file.title);
    if (page != held.end()) held.erase(page);
  }
  for (const auto& [title, _] : held) stale.emplace_back(title);
  return stale;
}

}  // namespace model::page_index
