#include "platform/fs/replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>

#include "platform/ascii.h"
#include "platform/fs/file.h"
#include "platform/fs/file_stamp.h"
#include "platform/fs/folder.h"
#include "platform/fs/path.h"
#include "platform/fs/watched_stamps.h"
#include "platform/mutex.h"
#include "platform/random_bits.h"

namespace platform {
namespace {

bool isHex(std::string_view s, std::size_t count) {
  return s.size() == count && std::ranges::all_of(s, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool isDigits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

bool isAlnum(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

// 16 random hexadecimal digits. The random part keeps a name unique across processes, restarts
// and machines sharing a folder, where a pid and a counter repeat; a clash is still caught by
// O_EXCL and drawn again.
std::string randomDigits() {
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(randomBits()));
  return digits;
}

std::string temporaryPath(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (!name.starts_with('.')) path += '.';
  path += name;
  path += '.';
  path += randomDigits();
  path += ".tmp";
  return path;
}

// Creates a temporary file for name in dir; O_EXCL never writes through a file someone else
// placed under that name, and a name that is taken is drawn again.
FileDescriptor createTemporary(const std::string& dir, std::string_view name, mode_t mode,
                               std::string& path) {
  for (int attempt = 0;; ++attempt) {
    path = temporaryPath(dir, name);
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    noteChangeMade();
    if (fd.valid() || errno != EEXIST || attempt == 8) return fd;
  }
}

// Gives the open temporary file the mode and owner the options and the file it replaces
// ask for, writes bytes to it and makes it durable.
Error fillTemporary(const FileDescriptor& fd, const std::string& finalPath, std::string_view bytes,
                    const ReplaceOptions& options) {
  struct stat existing{};
  bool replaces = false;
  if (options.replaces == Replaces::unknown || options.keepOwner) {
    replaces = ::stat(finalPath.c_str(), &existing) == 0;
  } else if (options.replaces == Replaces::known) {
    replaces = true;
    existing.st_mode = options.replacedMode;
  }
  if (options.forceMode) {
    if (::fchmod(fd.get(), options.mode) != 0) return systemError("chmod", finalPath, errno);
  } else if (replaces && ::fchmod(fd.get(), existing.st_mode & 07777) != 0) {
    return systemError("chmod", finalPath, errno);
  }
  if (options.keepOwner && replaces) {
    struct stat created{};
    if (::fstat(fd.get(), &created) == 0 &&
        (existing.st_uid != created.st_uid || existing.st_gid != created.st_gid) &&
        ::fchown(fd.get(), existing.st_uid, existing.st_gid) != 0)
      return systemError("chown", finalPath, errno);
  }
  if (Error err = writeAll(fd.get(), bytes, finalPath)) return err;
  if (options.syncLater) {
    // Only a head start for the sync to come: a failure here leaves it all to that one.
    static_cast<void>(::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE));
    return Error();
  }
  if (::fsync(fd.get()) != 0) return systemError("sync", finalPath, errno);
  return Error();
}

// Group commit of syncs, one per path: while one sync of a folder or file runs, the callers
// behind it wait for the next one together instead of each syncing on its own.
class PathSync {
 public:
  void sync(const std::string& path) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    std::uint64_t ticket = ++requests_;
    while (synced_ < ticket) {
      if (syncing_) {
        finished_.wait(mutex_);
        continue;
      }
      syncing_ = true;
      std::uint64_t covers = requests_;  // every request with a ticket so far is covered
      lock.unlock();
      FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      if (fd.valid()) ::fsync(fd.get());  // a failure here loses nothing already written
      lock.lock();
      syncing_ = false;
      synced_ = covers;
      finished_.notifyAll();
    }
  }

 private:
  Mutex mutex_;
  CondVar finished_;
  std::uint64_t requests_ GUARDED_BY(mutex_) = 0;
  std::uint64_t synced_ GUARDED_BY(mutex_) = 0;
  bool syncing_ GUARDED_BY(mutex_) = false;
};

// Each path's PathSync, made on its first sync.
class PathSyncs {
 public:
  PathSync& of(const std::string& path) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    auto& entry = syncs_[path];
    if (!entry) entry = std::make_unique<PathSync>();
    return *entry;
  }

 private:
  Mutex mutex_;
  std::map<std::string, std::unique_ptr<PathSync>, std::less<>> syncs_ GUARDED_BY(mutex_);
};

PathSync& syncFor(const std::string& dir) {
  // Never destroyed: a save may still be finishing while the process exits.
  static PathSyncs& syncs = *new PathSyncs;
  return syncs.of(dir);
}

}  // namespace

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    discard();
    tempPath_ = std::exchange(other.tempPath_, {});
    finalPath_ = std::move(other.finalPath_);
    unsynced_ = std::move(other.unsynced_);
  }
  return *this;
}

Error PendingFile::sync() {
  if (!unsynced_.valid()) return Error();
  Error err;
  if (::fsync(unsynced_.get()) != 0) err = systemError("sync", finalPath_, errno);
  if (int failed = unsynced_.close(); failed != 0 && err.ok())
    err = systemError("close", finalPath_, failed);
  return err;
}

Error PendingFile::install(const std::string& path) {
  const std::string& target = path.empty() ? finalPath_ : path;
  if (Error err = sync()) {
    discard();
    return err;
  }
  int failed = ::rename(tempPath_.c_str(), target.c_str());
  noteChangeMade();
  if (failed != 0) {
    Error err = systemError("rename", target, errno);
    discard();
    return err;
  }
  tempPath_.clear();
  return Error();
}

void PendingFile::discard() {
  if (!tempPath_.empty()) {
    ::unlink(tempPath_.c_str());
    noteChangeMade();
  }
  tempPath_.clear();
}

Result<PendingFile> prepareFile(const std::string& dir, std::string_view name,
                                std::string_view bytes, const ReplaceOptions& options) {
  const std::string finalPath = dir + std::string(name);
  std::string tempPath;
  FileDescriptor fd = createTemporary(dir, name, options.mode, tempPath);
  if (!fd.valid()) return std::unexpected(systemError("open", finalPath, errno));
  PendingFile pending(tempPath, finalPath);
  Error err = fillTemporary(fd, finalPath, bytes, options);
  if (err.ok() && options.syncLater) {
    pending.unsynced_ = std::move(fd);
    return pending;
  }
  if (int failed = fd.close(); failed != 0 && err.ok())
    err = systemError("close", finalPath, failed);
  if (err) return std::unexpected(err);
  return pending;
}

void syncPath(const std::string& path) { syncFor(path).sync(path); }

Error replaceFile(const std::string& dir, std::string_view name, std::string_view bytes,
                  const ReplaceOptions& options) {
  auto pending = prepareFile(dir, name, bytes, options);
  if (!pending) return pending.error();
  if (Error err = pending->install()) return err;
  syncPath(dir.empty() ? "." : dir);
  return Error();
}

Error replaceFileAt(const std::string& path, std::string_view bytes,
                    const ReplaceOptions& options) {
  const std::size_t slash = path.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  return replaceFile(path.substr(0, nameStart), std::string_view(path).substr(nameStart), bytes,
                     options);
}

bool isTemporaryName(std::string_view name) {
  if (!name.starts_with('.')) return false;
  // "." + name + "." + 16 hex + ".tmp"
  if (name.ends_with(".tmp") && name.size() > 1 + 1 + 17 + 4) {
    std::string_view rest = name.substr(0, name.size() - 4);
    if (isHex(rest.substr(rest.size() - 16), 16) && rest[rest.size() - 17] == '.') return true;
  }
  // ".Title.txt.<pid>.<n>", from earlier versions of the page store
  std::size_t txt = name.find(".txt.");
  if (txt == std::string_view::npos || !isAlnum(name.substr(1, txt - 1))) return false;
  std::string_view rest = name.substr(txt + 5);
  std::size_t dot = rest.find('.');
  return dot != std::string_view::npos && isDigits(rest.substr(0, dot)) &&
         isDigits(rest.substr(dot + 1));
}

void removeOldTemporaryFiles(const std::string& dir, std::chrono::seconds age) {
  auto names = listFolder(dir);
  if (!names) return;  // nothing there: the writers will say so
  removeOldFiles(dir, *names, isTemporaryName, age);
}

void removeOldFiles(const std::string& dir, const std::vector<std::string>& names,
                    bool (*isTemporary)(std::string_view name), std::chrono::seconds age) {
  auto oldest = std::chrono::system_clock::now() - age;
  for (const std::string& name : names) {
    if (!isTemporary(name)) continue;
    std::string path = dir + name;
    auto stamp = statLink(path);
    if (!stamp || !stamp->isRegular()) continue;
    // Whole seconds, as the age is given.
    std::chrono::system_clock::time_point modified(
        std::chrono::seconds(stamp->modified / 1'000'000'000));
    if (modified < oldest) static_cast<void>(removeFile(path));
  }
}

}  // namespace platform
