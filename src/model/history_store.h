// The writing side of the history, for the page store's saves: the lock that orders the saves of
// one page across processes, and the recording of a revision.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/history.h"
#include "platform/error.h"
#include "platform/file_lock.h"

namespace model::history {

// Held while a save compares a page with its newest revision and replaces it: excludes every
// other save of the page, in this process and in others sharing data/. It dies with its process.
platform::Result<platform::FileLock> LockPage(const std::string& title);

// title's newest revision, if it has one.
platform::Result<std::optional<Revision>> Newest(const std::string& title);

// Records text as title's revision dated at, or just after newest when at is not later, so that
// it becomes the newest. Returns once the revision file and its line in the change log are on
// disk. Runs under LockPage; blocks on the disk.
platform::Result<Revision> Record(const std::string& title, std::string_view text, Time at,
                                  const std::optional<Revision>& newest);

// Removes title's revision id again, for a save that failed after recording it: the page file
// keeps the text before, and that stays the newest revision.
void Unrecord(const std::string& title, const Revision& revision);

}  // namespace model::history
