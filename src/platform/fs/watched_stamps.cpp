#include "platform/fs/watched_stamps.h"

#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <unordered_map>

#include "platform/fs/fd.h"

namespace platform {
namespace {

// What changes an entry of a watched folder (a file in it written, its mode or times set, an
// entry made, removed or renamed), or the folder itself.
constexpr std::uint32_t folderEvents = IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE |
                                       IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                       IN_ONLYDIR;
// After these a watched folder's path may name another folder, or none.
constexpr std::uint32_t foldersMoved =
    IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT | IN_Q_OVERFLOW;
// Past this many kept stamps the thread forgets them all and starts again.
constexpr std::size_t maxStamps = 256;
// At most this many threads of a process keep notices (Debian allows 128 instances a user).
constexpr unsigned maxInstances = 16;

}  // namespace

bool noticesChangesIn(const std::string& folder) {
  struct statfs fs{};
  if (::statfs(folder.c_str(), &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4 alike
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

namespace {

// The folder holding path's last component ("." for a bare name), or "" past the top.
std::string folderOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return path == "." || path.empty() ? "" : ".";
  if (slash == 0) return path == "/" ? "" : "/";
  return path.substr(0, slash);
}

TakenStamp take(const std::string& path, bool follow) {
  struct stat st{};
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0)
    return {{}, errno, false};
  return {stampOf(st), 0, false};
}

// How many changes this process has made to files.
std::atomic<std::uint64_t>& changesMade() {
  static std::atomic<std::uint64_t> count{0};
  return count;
}

// This process's threads with notices of their own.
std::atomic<unsigned>& instances() {
  static std::atomic<unsigned> count{0};
  return count;
}

}  // namespace

// One thread's notices and the stamps they keep current.
class StampWatcher {
 public:
  static StampWatcher& thisThread() {
    // Gone with its thread, closing its notices; only its own thread uses it.
    thread_local StampWatcher watcher;
    return watcher;
  }

  StampWatcher() = default;
  StampWatcher(const StampWatcher&) = delete;
  StampWatcher& operator=(const StampWatcher&) = delete;
  ~StampWatcher() {
    if (counted_) instances().fetch_sub(1, std::memory_order_relaxed);
  }

  void begin() {
    if (!started_) {
      started_ = true;
      if (instances().fetch_add(1, std::memory_order_relaxed) < maxInstances) {
        counted_ = true;
        notices_ = FileDescriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
      } else {
        instances().fetch_sub(1, std::memory_order_relaxed);
      }
    }
    ++requests_;
    readNotices_ = true;  // whatever changed before this request must show in it
  }

  void end() { --requests_; }

  TakenStamp stamp(const std::string& path, bool follow) {
    if (!current()) return take(path, follow);
    auto& kept = kept_[follow ? 1 : 0];
    if (auto known = kept.find(path); known != kept.end()) return known->second;
    if (kept_[0].size() + kept_[1].size() >= maxStamps) forget();
    // The watches come first: a change after them shows in the notices, one before them in the
    // stat.
    if (!watchFolders(path, follow)) return take(path, follow);
    auto taken = take(path, follow);
    taken.watched = true;
    kept_[follow ? 1 : 0].emplace(path, taken);
    return taken;
  }

  std::uint64_t generation() { return current() ? generation_ : 0; }

 private:
  // Whether the kept stamps hold now: the thread is in a request, and its notices, read once
  // per request and again after a change this process made, name no change.
  bool current() {
    if (requests_ == 0 || !notices_.valid()) return false;
    std::uint64_t made = changesMade().load(std::memory_order_acquire);
    if (!readNotices_ && made == changesSeen_) return true;
    readNotices_ = false;
    changesSeen_ = made;
    alignas(inotify_event) std::array<char, 4096> buffer;
    for (;;) {
      ssize_t n = ::read(notices_.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return true;
      if (n <= 0) {  // notices that fail prove nothing from here on
        notices_ = FileDescriptor();
        forget();
        folders_.clear();
        return false;
      }
      forget();
      for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
        // A folder made, removed or renamed in a watched one, or a watch gone: the paths of
        // the folders watched may name others now, to be watched anew.
        if ((event->mask & foldersMoved) ||
            ((event->mask & IN_ISDIR) &&
             (event->mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO))))
          folders_.clear();
        at += sizeof(inotify_event) + event->len;
      }
    }
  }

  void forget() {
    for (auto& kept : kept_) kept.clear();
    ++generation_;
  }

  // Watches every folder on path's way, path too when it is a folder, from the top down to the
  // first that is not there; false when one can't be watched or is a symbolic link, or when
  // path is a link to be followed.
  bool watchFolders(const std::string& path, bool follow) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode) && follow) return false;
      if (S_ISDIR(st.st_mode) && !watchFolder(path)) return false;
    }
    for (std::string folder = folderOf(path); !folder.empty(); folder = folderOf(folder)) {
      if (folders_.contains(folder)) continue;
      if (!watchFolder(folder)) return false;
    }
    return true;
  }

  bool watchFolder(const std::string& folder) {
    if (folders_.contains(folder)) return true;
    struct stat st{};
    if (::lstat(folder.c_str(), &st) != 0) return errno == ENOENT;  // its making will show
    if (!S_ISDIR(st.st_mode) || !noticesChangesIn(folder)) return false;
    int wd = ::inotify_add_watch(notices_.get(), folder.c_str(), folderEvents | IN_DONT_FOLLOW);
    if (wd < 0) return false;
    folders_.emplace(folder, wd);
    return true;
  }

  bool started_ = false;
  bool counted_ = false;
  unsigned requests_ = 0;
  bool readNotices_ = false;
  std::uint64_t changesSeen_ = 0;
  std::uint64_t generation_ = 1;
  FileDescriptor notices_;
  // A path's stamp (or why it has none), its link not followed ([0]) or followed ([1]).
  std::array<std::unordered_map<std::string, TakenStamp>, 2> kept_;
  std::unordered_map<std::string, int> folders_;  // a folder watched: its watch
};

RequestScope::RequestScope() : thread_(&StampWatcher::thisThread()) { thread_->begin(); }

RequestScope::~RequestScope() {
  // A request ends on the thread it began on; should it not, that thread's count stays up,
  // which only keeps its stamps in use between requests, each still read current at its start.
  if (&StampWatcher::thisThread() == thread_) thread_->end();
}

TakenStamp stampOften(const std::string& path, bool follow) {
  return StampWatcher::thisThread().stamp(path, follow);
}

namespace {
Result<FileStamp> statOften(const std::string& path, bool follow) {
  TakenStamp taken = stampOften(path, follow);
  if (taken.failure != 0) return std::unexpected(systemError("stat", path, taken.failure));
  return taken.stamp;
}
}  // namespace

Result<FileStamp> statFileOften(const std::string& path) { return statOften(path, true); }

Result<FileStamp> statLinkOften(const std::string& path) { return statOften(path, false); }

std::uint64_t watchedGeneration() { return StampWatcher::thisThread().generation(); }

void noteChangeMade() { changesMade().fetch_add(1, std::memory_order_acq_rel); }

}  // namespace platform
