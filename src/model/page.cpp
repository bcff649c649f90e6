#include "model/page.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string_view>

#include "platform/ascii.h"
#include "platform/fd.h"
#include "platform/file.h"

namespace model {
namespace {

using platform::Error;
using platform::FileDescriptor;
using platform::systemError;

constexpr std::string_view dataDir = "data/";

std::string pageFile(const std::string& title) { return std::string(dataDir) + title + ".txt"; }

// A name beside the page file that no page title can take: "." + title + ".txt." + 16 random
// hexadecimal digits + ".tmp". The random part keeps it unique across processes, restarts and
// machines that share data/, where a pid and a counter repeat.
std::string temporaryName(const std::string& title) {
  std::uint64_t random = 0;
  if (::getrandom(&random, sizeof random, 0) != sizeof random) {
    // Never expected; a clash is then still caught by O_EXCL and retried.
    static std::atomic<std::uint64_t> fallback{0};
    random =
        (static_cast<std::uint64_t>(::getpid()) << 32) ^ fallback.fetch_add(1) ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(random));
  return std::string(dataDir) + "." + title + ".txt." + digits + ".tmp";
}

// Creates a temporary file for title's page, mode 0600; O_EXCL never writes through a file
// someone else placed under that name, and a name that is taken is drawn again.
FileDescriptor createTemporary(const std::string& title, std::string& name) {
  for (int attempt = 0;; ++attempt) {
    name = temporaryName(title);
    FileDescriptor fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.valid() || errno != EEXIST || attempt == 8) return fd;
  }
}

bool isTitle(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return platform::asciiIsAlnum(c); });
}

bool isDigits(std::string_view s, std::size_t count = 0) {
  return !s.empty() && (count == 0 || s.size() == count) &&
         std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

bool isHex(std::string_view s, std::size_t count) {
  return s.size() == count && std::ranges::all_of(s, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// True for the names of the store's temporary files: ".Title.txt.<16 hex>.tmp", and the
// ".Title.txt.<pid>.<n>" that earlier versions wrote.
bool isTemporaryName(std::string_view name) {
  if (!name.starts_with('.')) return false;
  std::size_t txt = name.find(".txt.");
  if (txt == std::string_view::npos || !isTitle(name.substr(1, txt - 1))) return false;
  std::string_view rest = name.substr(txt + 5);
  std::size_t dot = rest.find('.');
  if (dot == std::string_view::npos) return false;
  std::string_view first = rest.substr(0, dot), second = rest.substr(dot + 1);
  return (isHex(first, 16) && second == "tmp") || (isDigits(first) && isDigits(second));
}

// Makes the renames done so far durable; a failure here loses nothing already written.
void syncDataDir() {
  FileDescriptor dir(::open(std::string(dataDir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
}

// Group commit of renames: saves that finish at about the same time share one fsync of data/.
// Each save returns only once a sync that began after its own rename has completed, so its
// rename is durable, but while one sync runs, the renames behind it wait for the next one
// together instead of each syncing on its own.
class RenameSync {
 public:
  void renamed() {
    std::unique_lock lock(mutex_);
    std::uint64_t ticket = ++renames_;
    while (synced_ < ticket) {
      if (syncing_) {
        finished_.wait(lock);
        continue;
      }
      syncing_ = true;
      std::uint64_t covers = renames_;  // every rename with a ticket so far is done
      lock.unlock();
      syncDataDir();
      lock.lock();
      syncing_ = false;
      synced_ = covers;
      finished_.notify_all();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable finished_;
  std::uint64_t renames_ = 0;
  std::uint64_t synced_ = 0;
  bool syncing_ = false;
};

RenameSync& renameSync() {
  // Never destroyed: a save may still be finishing while the process exits.
  static RenameSync& sync = *new RenameSync;
  return sync;
}

// Writes body to the open temporary file fd and makes it durable, with the mode of the page
// file it will replace, if there is one.
Error writeTemporary(const FileDescriptor& fd, const std::string& fileName,
                     const std::string& body) {
  struct stat existing{};
  if (::stat(fileName.c_str(), &existing) == 0 && ::fchmod(fd.get(), existing.st_mode & 07777) != 0)
    return systemError("chmod", fileName, errno);
  if (Error err = platform::writeAll(fd.get(), body, fileName)) return err;
  if (::fsync(fd.get()) != 0) return systemError("sync", fileName, errno);
  return Error();
}

}  // namespace

Page NewPage(std::string title, std::string body) {
  return Page{std::move(title), std::move(body)};
}

platform::Result<Page> LoadPage(const std::string& title) {
  auto body = platform::readFile(pageFile(title));
  if (!body) return std::unexpected(body.error());
  return Page{title, std::move(*body)};
}

Error Save(const Page& p) {
  const std::string fileName = pageFile(p.title);
  std::string tempName;
  FileDescriptor fd = createTemporary(p.title, tempName);
  if (!fd.valid()) return systemError("open", fileName, errno);

  Error err = writeTemporary(fd, fileName, p.body);
  if (int failed = fd.close(); failed != 0 && err.ok())
    err = systemError("close", fileName, failed);
  if (err.ok() && ::rename(tempName.c_str(), fileName.c_str()) != 0)
    err = systemError("rename", fileName, errno);
  if (!err.ok()) {
    ::unlink(tempName.c_str());
    return err;
  }
  renameSync().renamed();
  return Error();
}

void RemoveStaleTemporaryFiles(std::chrono::seconds age) {
  DIR* dir = ::opendir(std::string(dataDir).c_str());
  if (dir == nullptr) return;  // no data/: saves will say so
  auto oldest = std::chrono::system_clock::now() - age;
  while (dirent* entry = ::readdir(dir)) {
    if (!isTemporaryName(entry->d_name)) continue;
    std::string path = std::string(dataDir) + entry->d_name;
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    auto modified = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
    if (modified < oldest) ::unlink(path.c_str());
  }
  ::closedir(dir);
}

}  // namespace model
