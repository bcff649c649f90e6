// The writing side of the history, for the page store's saves: the lock that orders the saves of
// one page across processes, and the recording of a revision.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/revision.h"
#include "model/site.h"
#include "platform/error.h"
#include "platform/fs/file_lock.h"
#include "platform/fs/file_stamp.h"
#include "platform/fs/replace_file.h"

namespace model::history {

// Creates data/.history when it is missing.
platform::Error EnsureFolder(const Site& site);

// Held while a save compares a page with its newest revision and replaces it: excludes every
// other save of the page, in this process and in others sharing data/. It dies with its process.
platform::Result<platform::FileLock> LockPage(const Site& site, const std::string& title);

// LockPage of both titles, taken in one order by every caller so that two never wait for each
// other; one lock when both fall on the same byte.
platform::Result<std::vector<platform::FileLock>> LockPages(const Site& site, const std::string& a,
                                                            const std::string& b);

// Records the bytes of title's page file (of stamp, as it is now) that no revision holds (a hand
// edit, a page older than the history) as a revision dated by the file's modification time, and
// returns the newest revision after it. Nothing to do when the file is newest already. Runs under
// LockPage.
platform::Result<std::optional<Revision>> KeepHandEdit(const Site& site, const std::string& title,
                                                       const platform::FileStamp& stamp,
                                                       std::optional<Revision> newest);

// The file that holds title's revision id.
std::string RevisionPath(const Site& site, std::string_view title, std::string_view id);

// title's newest revision, if it has one.
platform::Result<std::optional<Revision>> Newest(const Site& site, const std::string& title);

// A revision's text written and synced in title's history folder, waiting for Record to give it
// its id. Needs no lock: saves prepare their texts side by side and take turns only to record them.
platform::Result<platform::PendingFile> Prepare(const Site& site, const std::string& title,
                                                std::string_view text,
                                                const platform::ReplaceOptions& options = {});

// The revisions of one page recorded together under its lock, as Record records one: their lines
// go to the change log in one write, then their files are named one by one in the order they
// were added, so that each can be named before the page file takes its text.
class RecordBatch {
 public:
  RecordBatch(const Site& site, std::string title);

  // Plans text (of size bytes) as the revision dated at, or just after newest when at is not
  // later; returns it as it will be once named. text must outlive the batch.
  Revision add(platform::PendingFile& text, std::uint64_t size, Time at,
               const std::optional<Revision>& newest, const Mark& mark = {});
  // Lists the revisions added since the last call in the change log, in one write.
  platform::Error log();
  // Names the file (and the note) of the next revision added; once logged only.
  platform::Result<Revision> nameNext();
  // Ends the batch: title's newest link names newest (the last revision named that stayed).
  void finish(const std::optional<Revision>& newest);

 private:
  struct Planned {
    Revision revision;
    platform::PendingFile* text;
  };
  const Site& site_;
  std::string title_;
  std::string lines_;  // the change log's lines still to write
  std::vector<Planned> planned_;
  std::size_t named_ = 0;
};

// Records the prepared text (of size bytes) as title's revision dated at, or just after newest
// when at is not later, so that it becomes the newest, listed in the change log (with mark and
// its size against newest's) before its file is named; a mark other than a save's is noted
// beside it. Runs under LockPage; the record is durable once Sync(title) has returned.
platform::Result<Revision> Record(const Site& site, const std::string& title,
                                  platform::PendingFile& text, std::uint64_t size, Time at,
                                  const std::optional<Revision>& newest, const Mark& mark = {});

// The folder of title's history, ending with "/".
std::string PageFolder(const Site& site, std::string_view title);

// Makes the revisions of title recorded so far, and their lines in the change log, durable.
// Saves that sync at about the same time share the work.
void Sync(const Site& site, const std::string& title);

// Removes title's revision id again, for a save that failed after recording it: the page file
// keeps the text before, and that stays the newest revision.
void Unrecord(const Site& site, const std::string& title, const Revision& revision);

}  // namespace model::history
