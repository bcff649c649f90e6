#include "platform/fs/file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/fs/fd.h"
#include "platform/fs/file_stamp.h"
#include "platform/fs/open_file.h"
#include "platform/fs/watched_stamps.h"
#include "platform/mutex.h"

namespace platform {
namespace {

constexpr std::size_t firstReadRoom = 64 << 10;

// Reads the rest of fd into content, from where content ends, until a read returns nothing.
// The string is sized to the file first: grown by doubling, each step would copy all read so
// far and hold both copies, and the read that finds the end would double it once more. Should
// the file grow meanwhile, each read takes as much as there is already. Reads by position, so a
// descriptor kept open reads from the start again.
Result<std::string> readRest(const FileDescriptor& fd, const std::string& path,
                             std::string content) {
  struct stat st{};
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0)
    content.reserve(static_cast<std::size_t>(st.st_size) + 1);
  for (;;) {
    std::size_t have = content.size();
    std::size_t room = content.capacity() - have;
    std::size_t chunk = room > 0 ? room : std::max(have, firstReadRoom);
    ssize_t n = 0;
    int failure = 0;
    // Reads straight into the string's new room, which is never filled with zeros first.
    content.resize_and_overwrite(have + chunk, [&](char* data, std::size_t) {
      n = ::pread(fd.get(), data + have, chunk, static_cast<off_t>(have));
      failure = errno;
      return have + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
    });
    if (n < 0 && failure == EINTR) continue;
    if (n < 0) return std::unexpected(systemError("read", path, failure));
    if (n == 0) return content;
  }
}

// The files read whole are regular files, which a read fills as far as they go: one read into
// room to spare shows the end, with no stat to learn the size first. Only a larger file takes
// more reads.
Result<std::string> readAll(const FileDescriptor& fd, const std::string& path) {
  thread_local std::unique_ptr<char[]> room = std::make_unique_for_overwrite<char[]>(firstReadRoom);
  ssize_t n;
  do {
    n = ::pread(fd.get(), room.get(), firstReadRoom, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::unexpected(systemError("read", path, errno));
  std::string content(room.get(), static_cast<std::size_t>(n));
  if (static_cast<std::size_t>(n) < firstReadRoom) return content;
  return readRest(fd, path, std::move(content));
}

Result<std::string> openAndRead(const std::string& path, bool follow) {
  auto fd = openToRead(path, follow);
  if (!fd) return std::unexpected(fd.error());
  return readAll(*fd, path);
}

// A file kept open for readFileOften, which file it was when opened, how its path is looked at
// (a symbolic link followed or not), and its bytes once they are known to go with its stamp.
struct KeptFile {
  FileDescriptor fd;
  FileStamp stamp;
  bool follow = true;
  std::optional<std::string> bytes;
};

// True while path still names the kept file and the file is still linked somewhere: one that
// was removed, or replaced by another at path, must be let go of, or its space is never freed.
bool stillThere(const std::string& path, const KeptFile& file) {
  struct stat open{};
  if (::fstat(file.fd.get(), &open) != 0 || open.st_nlink == 0) return false;
  struct stat named{};
  if ((file.follow ? ::stat(path.c_str(), &named) : ::lstat(path.c_str(), &named)) != 0)
    return false;
  return stampOf(named).sameFile(file.stamp);
}

class KeptFiles;

// Every thread's kept files, for the sweep that lets go of removed ones.
class KeptFilesRegistry {
 public:
  static KeptFilesRegistry& instance() {
    // Never destroyed: threads may end, and unregister, while the process exits.
    static KeptFilesRegistry& registry = *new KeptFilesRegistry;
    return registry;
  }

  void add(KeptFiles* files) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    all_.push_back(files);
  }

  void remove(KeptFiles* files) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    std::erase(all_, files);
  }

  // Lets go of the removed files of every thread that is not using its files right now.
  void sweep() EXCLUDES(mutex_);

 private:
  Mutex mutex_;
  std::vector<KeptFiles*> all_ GUARDED_BY(mutex_);
};

// The files one thread keeps open: enough for every template of a site and a few pages; past
// that, the thread lets go of all of them. All threads together keep at most an eighth of the
// process's descriptors, so that connections never run short for them.
class KeptFiles {
 public:
  static KeptFiles& thisThread() {
    // Gone with its thread, closing what it kept; only its own thread reads with it.
    thread_local KeptFiles kept;
    return kept;
  }

  KeptFiles() { KeptFilesRegistry::instance().add(this); }
  KeptFiles(const KeptFiles&) = delete;
  KeptFiles& operator=(const KeptFiles&) = delete;
  ~KeptFiles() {
    KeptFilesRegistry::instance().remove(this);
    MutexLock lock(mutex_);
    total().fetch_sub(files_.size(), std::memory_order_relaxed);
  }

  // readFileOften, and with follow false readFileNotLinkOften: one stat (or lstat) of path while
  // it names the file kept open, and a read from the start of it unless its bytes are kept.
  Result<std::string> read(const std::string& path, bool follow) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    TakenStamp now = stampOften(path, follow);
    if (now.failure != 0) {
      forget(path);
      // Nothing there fails as an open would; any other failure is left to the open to tell.
      if (now.failure == ENOENT || now.failure == ENOTDIR)
        return std::unexpected(missing(path, now.failure));
      return openAndRead(path, follow);
    }
    if (!follow && now.stamp.isLink()) {
      forget(path);
      return openAndRead(path, false);  // which refuses the link
    }
    // Taken before the read, so that a write after it is later than this by the stamp's times.
    const auto clock = std::chrono::system_clock::now();
    if (KeptFile* known = find(path, now.stamp)) {
      if (known->bytes) return *known->bytes;
      return readKnown(*known, path, clock);
    }
    auto fd = openToRead(path, follow);
    if (!fd) {
      forget(path);
      return std::unexpected(fd.error());
    }
    // Kept as the file it opened, which may already be another than the one stat saw.
    struct stat st{};
    if (::fstat(fd->get(), &st) != 0) return readAll(*fd, path);
    KeptFile* file = keep(path, *fd, st, follow);
    if (!file) return readAll(*fd, path);
    return readKnown(*file, path, clock);
  }

  // Closes the kept files that are removed, or that their paths no longer name, unless the
  // thread is using them now; it looks at them again at their next use.
  void letGoOfRemoved() EXCLUDES(mutex_) {
    if (!mutex_.tryLock()) return;
    MutexLock lock(mutex_, std::adopt_lock);
    for (auto file = files_.begin(); file != files_.end();)
      file = stillThere(file->first, file->second) ? std::next(file) : erase(file);
  }

 private:
  // The open's failure for a path with nothing there, made once: a file looked for on every
  // request and missing (the owner's file of an open site) costs no error text each time.
  Error missing(const std::string& path, int failure) REQUIRES(mutex_) {
    if (missing_.size() >= perThread) missing_.clear();
    auto [at, added] = missing_.try_emplace(path, failure, Error());
    if (added || at->second.first != failure)
      at->second = {failure, systemError("open", path, failure)};
    return at->second.second;
  }

  KeptFile* find(const std::string& path, const FileStamp& stamp) REQUIRES(mutex_) {
    auto known = files_.find(path);
    return known != files_.end() && known->second.stamp == stamp ? &known->second : nullptr;
  }

  // Reads a kept file from the start, and keeps its bytes when they go with its stamp (it had
  // rested before the read) and there is room for them.
  Result<std::string> readKnown(KeptFile& file, const std::string& path,
                                std::chrono::system_clock::time_point now) REQUIRES(mutex_) {
    auto bytes = readAll(file.fd, path);
    if (bytes && restedBefore(file.stamp, now) && keptBytes_ + bytes->size() <= bytesPerThread) {
      keptBytes_ += bytes->size();
      file.bytes = *bytes;
    }
    return bytes;
  }

  void forget(const std::string& path) REQUIRES(mutex_) {
    auto known = files_.find(path);
    if (known == files_.end()) return;
    erase(known);
  }

  // Lets go of one kept file, and of the bytes kept with it; returns the file after it.
  std::unordered_map<std::string, KeptFile>::iterator erase(
      std::unordered_map<std::string, KeptFile>::iterator file) REQUIRES(mutex_) {
    const std::optional<std::string>& bytes = file->second.bytes;
    if (bytes.has_value()) keptBytes_ -= bytes->size();
    total().fetch_sub(1, std::memory_order_relaxed);
    return files_.erase(file);
  }

  // Keeps fd open as path's file, when there is room; returns it kept, or null.
  KeptFile* keep(const std::string& path, FileDescriptor& fd, const struct stat& st, bool follow)
      REQUIRES(mutex_) {
    forget(path);
    if (files_.size() >= perThread) {
      total().fetch_sub(files_.size(), std::memory_order_relaxed);
      files_.clear();
      keptBytes_ = 0;
    }
    if (total().fetch_add(1, std::memory_order_relaxed) >= processLimit()) {
      total().fetch_sub(1, std::memory_order_relaxed);
      return nullptr;
    }
    KeptFile& file = files_[path];
    file = KeptFile{std::move(fd), stampOf(st), follow, std::nullopt};
    return &file;
  }

  static constexpr std::size_t perThread = 32;
  // Enough for a site's templates and a few short pages; every thread together keeps a few MiB.
  static constexpr std::size_t bytesPerThread = 256 << 10;

  static std::atomic<std::size_t>& total() {
    static std::atomic<std::size_t> count{0};
    return count;
  }

  static std::size_t processLimit() {
    static const std::size_t limit = [] {
      struct rlimit descriptors{};
      if (::getrlimit(RLIMIT_NOFILE, &descriptors) != 0 || descriptors.rlim_cur == RLIM_INFINITY)
        return std::size_t{1024};
      return std::max<std::size_t>(16, descriptors.rlim_cur / 8);
    }();
    return limit;
  }

  // Held by its thread while it reads, and by a sweep while it looks at the files.
  Mutex mutex_;
  std::unordered_map<std::string, KeptFile> files_ GUARDED_BY(mutex_);
  std::size_t keptBytes_ GUARDED_BY(mutex_) = 0;
  std::unordered_map<std::string, std::pair<int, Error>> missing_ GUARDED_BY(mutex_);
};

void KeptFilesRegistry::sweep() {
  MutexLock lock(mutex_);
  for (KeptFiles* files : all_) files->letGoOfRemoved();
}

Result<std::string> readKept(const std::string& path, bool follow) {
  // Before this thread's own lock is taken, which the sweep takes too.
  letGoOfRemovedFiles();
  return KeptFiles::thisThread().read(path, follow);
}

}  // namespace

Result<std::string> readFile(const std::string& path) { return openAndRead(path, true); }

Result<std::string> readFileNotLink(const std::string& path) { return openAndRead(path, false); }

Result<std::string> readFileOften(const std::string& path) { return readKept(path, true); }

Result<std::string> readFileNotLinkOften(const std::string& path) { return readKept(path, false); }

void letGoOfRemovedFiles() {
  // At most once a second, by whichever thread comes first.
  static std::atomic<std::int64_t> due{0};
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  std::int64_t next = due.load(std::memory_order_relaxed);
  if (now < next || !due.compare_exchange_strong(next, now + keptFileSweepInterval.count(),
                                                 std::memory_order_relaxed))
    return;
  KeptFilesRegistry::instance().sweep();
}

Result<std::string> readPrefix(const std::string& path, std::size_t max) {
  auto fd = openToRead(path);
  if (!fd) return std::unexpected(fd.error());
  return readAt(*fd, 0, max, path);
}

bool fileHolds(const std::string& path, std::string_view bytes) {
  auto fd = openToRead(path);
  if (!fd) return false;
  auto stamp = statOpenFile(*fd, path);
  if (!stamp || static_cast<std::uint64_t>(stamp->size) != bytes.size()) return false;
  char piece[64 * 1024];
  std::size_t done = 0;
  for (;;) {
    ssize_t n = ::read(fd->get(), piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0 && done == bytes.size();
    auto count = static_cast<std::size_t>(n);
    if (bytes.substr(done, count) != std::string_view(piece, count)) return false;
    done += count;
  }
}

bool sameContents(const std::string& a, const std::string& b) {
  auto fa = openToRead(a);
  auto fb = openToRead(b);
  if (!fa || !fb) return false;
  char pieceA[16 * 1024], pieceB[16 * 1024];
  for (;;) {
    ssize_t n = ::read(fa->get(), pieceA, sizeof pieceA);
    if (n < 0) return false;
    auto count = static_cast<std::size_t>(n);
    std::size_t got = 0;
    while (got < count) {  // the same count from b, however its reads come
      ssize_t m = ::read(fb->get(), pieceB + got, count - got);
      if (m <= 0) return false;
      got += static_cast<std::size_t>(m);
    }
    if (std::string_view(pieceA, count) != std::string_view(pieceB, count)) return false;
    if (count == 0) return ::read(fb->get(), pieceB, 1) == 0;
  }
}

Error writeAll(int fd, std::string_view data, std::string_view name) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    noteChangeMade();
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return systemError("write", name, errno);
    if (n == 0)
      return systemError("write", name, EIO);  // a device that takes nothing would loop forever
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return Error();
}

}  // namespace platform
