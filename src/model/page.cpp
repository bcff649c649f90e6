#include "model/page.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string_view>

#include "platform/fd.h"
#include "platform/file.h"

namespace model {
namespace {

using platform::Error;
using platform::FileDescriptor;
using platform::systemError;

constexpr std::string_view dataDir = "data/";

std::string pageFile(const std::string& title) { return std::string(dataDir) + title + ".txt"; }

// A name beside the page file that no page title can take, unique within the process and
// across processes.
std::string temporaryName(const std::string& title) {
  static std::atomic<unsigned long> counter{0};
  return std::string(dataDir) + "." + title + ".txt." + std::to_string(::getpid()) + "." +
         std::to_string(counter.fetch_add(1));
}

// Makes the rename itself durable; a failure here loses nothing already written.
void syncDataDir() {
  FileDescriptor dir(::open(std::string(dataDir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
}

// Writes body to the open temporary file fd and makes it durable, with the mode of the page
// file it will replace, if there is one.
Error writeTemporary(const FileDescriptor& fd, const std::string& fileName,
                     const std::string& body) {
  struct stat existing {};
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
  const std::string tempName = temporaryName(p.title);
  // O_EXCL: never write through a file someone else placed under that name.
  FileDescriptor fd(::open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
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
  syncDataDir();
  return Error();
}

}  // namespace model
