// Where the index lives under data/ and the few calls it makes on the file system itself: the
// rest of the index reaches the disk through SQLite, the page store and the history.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/file_lock.h"

namespace model::page_index {

inline constexpr std::string_view dataDir = "data";
inline constexpr std::string_view indexDir = "data/.index";
inline constexpr std::string_view indexPath = "data/.index/pages.db";
// Held by the process that builds the index, for as long as it does.
inline constexpr std::string_view buildLockPath = "data/.index/build.lock";

// True when data/ is there: without it the site has no pages to index.
bool DataFolderExists();

// The inode of the index file, or nothing when there is none.
std::optional<ino_t> IndexInode();

// Makes the index's folder unless it is there.
void MakeIndexFolder();

// Takes the build lock, waiting for the process that holds it.
platform::Result<platform::FileLock> LockBuild();

// Removes the index file and the engine's files beside it.
void RemoveIndexFiles();

// Makes the index file readable by its owner alone: it holds the pages' text.
void MakeIndexPrivate();

// The first limit bytes of title's page file, or the system's error (notFound when the page has
// no file).
platform::Result<std::string> ReadPagePrefix(const std::string& title, std::size_t limit);

}  // namespace model::page_index
