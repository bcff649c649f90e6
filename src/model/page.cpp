#include "model/page.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/file.h"

namespace model {
namespace {

const std::string dataDir = "data/";

std::string pageFile(const std::string& title) { return dataDir + title + ".txt"; }

// A name beside the page file that no page title can take, unique within the process and
// across processes.
std::string temporaryName(const std::string& title) {
  static std::atomic<unsigned long> counter{0};
  return dataDir + "." + title + ".txt." + std::to_string(::getpid()) + "." +
         std::to_string(counter.fetch_add(1));
}

// Makes the rename itself durable; a failure here loses nothing already written.
void syncDataDir() {
  int dir = ::open(dataDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  ::fsync(dir);
  ::close(dir);
}

}  // namespace

Page NewPage(std::string title, std::string body) { return Page{std::move(title), std::move(body)}; }

platform::Result<Page> LoadPage(const std::string& title) {
  auto body = platform::readFile(pageFile(title));
  if (!body) return std::unexpected(body.error());
  return Page{title, std::move(*body)};
}

platform::Error Save(const Page& p) {
  const std::string fileName = pageFile(p.title);
  const std::string tempName = temporaryName(p.title);
  // O_EXCL: never write through a file someone else placed under that name.
  int fd = ::open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return platform::systemError("open", fileName, errno);

  platform::Error err;
  struct stat existing{};
  if (::stat(fileName.c_str(), &existing) == 0 && ::fchmod(fd, existing.st_mode & 07777) != 0)
    err = platform::systemError("chmod", fileName, errno);
  if (!err) {
    if (int failed = platform::writeAll(fd, p.body)) err = platform::systemError("write", fileName, failed);
  }
  if (!err && ::fsync(fd) != 0) err = platform::systemError("sync", fileName, errno);
  if (::close(fd) != 0 && !err) err = platform::systemError("close", fileName, errno);
  if (!err && ::rename(tempName.c_str(), fileName.c_str()) != 0)
    err = platform::systemError("rename", fileName, errno);
  if (err) {
    ::unlink(tempName.c_str());
    return err;
  }
  syncDataDir();
  return {};
}

}  // namespace model
