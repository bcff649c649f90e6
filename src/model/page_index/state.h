// This process's index: the writing connection, each thread's reading one, and how far they have
// caught up with the change log. Any thread may call it; the writing connection
// is used by one at a time, and look-ups wait for it only when the index is behind.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/page_index/opening.h"
#include "model/page_index/statements.h"
#include "model/site.h"
#include "platform/error.h"
#include "platform/fs/file_stamp.h"
#include "platform/mutex.h"
#include "platform/sqlite/sqlite.h"

namespace model::page_index {

class IndexState {
 public:
  explicit IndexState(const Site& site) : site_(site) {}

  // True once the index is open and was current when opened.
  bool ready() const { return ready_; }

  // Opens the index as it is on disk, or builds it anew; then catches up. Blocks on the disk.
  void prepare() EXCLUDES(writing_);

  // A look-up found the index unusable: it is not ready until opened again, and when damaged it
  // is built again. Logs why, once.
  void giveUp(const platform::Error& why, bool damaged);

  // Applies the changes logged since they were last applied. Unless wait, returns at once when
  // another thread holds the writing connection: that one catches up.
  platform::Error catchUp(bool wait) EXCLUDES(writing_);

  // Re-indexes every page file whose size or modification time differs from what the index
  // took in, and drops the pages whose file is gone. Compares before it takes the writing
  // connection, so that look-ups wait only while the pages that changed are written.
  platform::Error findHandEdits() EXCLUDES(writing_);

  // A connection for look-ups on this thread, opened anew after every opening.
  platform::Result<platform::sqlite::Database*> reader();

  // What the index this thread's reader (reader()) sees holds, as a text that differs after any
  // change to its pages by any process, and after every opening: the version an answer made
  // from that reader is kept under. Read before the answer is made, so that a change meanwhile
  // leaves the answer under a version no longer current.
  platform::Result<std::string> version();

  // True when a change was logged since the last catch-up. One stat, no query.
  bool behind() const EXCLUDES(caughtUp_);

  // True when the index on disk is the one open here and holds every change logged: a look-up
  // need not wait for the writing connection. Two stats, no lock held while they are made.
  bool upToDate() const EXCLUDES(caughtUp_);

 private:
  platform::Result<OpenedIndex> buildUnlessBuilt() REQUIRES(writing_);
  void close() REQUIRES(writing_);
  platform::Error catchUpWith(Writer& w) REQUIRES(writing_);
  bool caughtUpAt(const platform::FileStamp& stamp) const EXCLUDES(caughtUp_);
  void logFailure(const platform::Error& err) REQUIRES(writing_);
  // True when the index may grow: more than the disk's reserve is free. Else logs, once, that
  // its update waits for room.
  bool roomToGrow() REQUIRES(writing_);
  // The titles whose page file differs from what db's index took in, or that it holds without
  // a file.
  platform::Result<std::vector<std::string>> staleTitles(platform::sqlite::Database& db) const;

  const Site& site_;
  platform::Mutex writing_;
  std::optional<Writer> writer_ GUARDED_BY(writing_);
  std::string copied_ GUARDED_BY(writing_);  // the log position the index was caught up to
  std::string lastFailure_ GUARDED_BY(writing_);
  mutable platform::Mutex caughtUp_;
  // The log's stamp at the last catch-up.
  std::optional<platform::FileStamp> caughtUpAt_ GUARDED_BY(caughtUp_);
  std::atomic<bool> ready_ = false;
  std::atomic<std::uint64_t> generation_ = 0;    // counts the writer's openings
  std::atomic<std::uint64_t> openInode_ = 0;     // the writer's file; 0 while none is open
  std::atomic<std::uint64_t> damagedInode_ = 0;  // a file a look-up found damaged
};

}  // namespace model::page_index
