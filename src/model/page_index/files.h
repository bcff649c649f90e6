// Where the index lives in a site's data/ and the few calls it makes on the file system itself:
// the rest of the index reaches the disk through SQLite, the page store and the history.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/site.h"
#include "platform/error.h"
#include "platform/fs/file_lock.h"

namespace model::page_index {

// True when site's data/ is there: without it the site has no pages to index.
bool DataFolderExists(const Site& site);

// The inode of the index file, or nothing when there is none.
std::optional<std::uint64_t> IndexInode(const Site& site);

// Makes the index's folder unless it is there.
void MakeIndexFolder(const Site& site);

// Takes the build lock, held by the process that builds the index for as long as it does,
// waiting for the process that holds it.
platform::Result<platform::FileLock> LockBuild(const Site& site);

// Removes the index file and the engine's files beside it.
void RemoveIndexFiles(const Site& site);

// Makes the index file readable by its owner alone: it holds the pages' text.
void MakeIndexPrivate(const Site& site);

// The first limit bytes of title's page file, or the system's error (notFound when the page has
// no file).
platform::Result<std::string> ReadPagePrefix(const Site& site, const std::string& title,
                                             std::size_t limit);

}  // namespace model::page_index
