/*
 * File operations behind the index: each turns a path of the site into a platform call. Creating
 * the folder, removing files and setting the mode ignore failures; the lock and the prefix read
 * hand theirs to the caller.
 */
#include "model/page_index/files.h"

#include "platform/fs/file.h"
#include "platform/fs/file_stamp.h"
#include "platform/fs/folder.h"
#include "platform/fs/path.h"

namespace model::page_index {

bool DataFolderExists(const Site& site) { return platform::pathExists(FolderName(site.dataDir())); }

// Nothing on any stat failure, not just a missing file. Writes in place keep the inode, so a
// different number means another file now has this path.
std::optional<std::uint64_t> IndexInode(const Site& site) {
  auto stamp = platform::statFile(site.indexFile());
  if (!stamp) return std::nullopt;
  return stamp->inode;
}

void MakeIndexFolder(const Site& site) {
  static_cast<void>(platform::makeFolder(FolderName(site.indexDir())));
}

platform::Result<platform::FileLock> LockBuild(const Site& site) {
  return platform::FileLock::acquire(site.indexBuildLock(), 0);
}

void RemoveIndexFiles(const Site& site) {
  const std::string path = site.indexFile();
  // SQLite's companion files go too, since an old log or journal must not be applied to a newly
  // built database. Failures are ignored, as some of these files may not exist.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    static_cast<void>(platform::removeFile(path + suffix));
}

void MakeIndexPrivate(const Site& site) {
  static_cast<void>(platform::setMode(site.indexFile(), 0600));
}

platform::Result<std::string> ReadPagePrefix(const Site& site, const std::string& title,
                                             std::size_t limit) {
  return platform::readPrefix(site.pageFile(title), limit);
}

}  // namespace model::page_index
