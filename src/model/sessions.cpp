#include "model/sessions.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/crypto.h"
#include "platform/fd.h"
#include "platform/file.h"

namespace model {

using platform::Error;
using platform::FileDescriptor;
using platform::systemError;

platform::Result<std::string> LoadSessionEpoch() {
  auto epoch = platform::readFile(std::string(sessionEpochFile));
  if (!epoch && epoch.error().isNotFound()) return std::string();
  return epoch;
}

Error EndAllSessions() {
  const std::string path(sessionEpochFile);
  const std::string epoch = platform::crypto::randomHex(16);
  const std::string temporary = path + "." + platform::crypto::randomHex(8) + ".tmp";
  FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valid()) return systemError("open", temporary, errno);
  Error err = platform::writeAll(fd.get(), epoch, temporary);
  if (err.ok() && ::fsync(fd.get()) != 0) err = systemError("sync", temporary, errno);
  if (err.ok() && ::rename(temporary.c_str(), path.c_str()) != 0)
    err = systemError("rename", temporary, errno);
  if (!err.ok()) {
    ::unlink(temporary.c_str());
    return err;
  }
  FileDescriptor dir(::open("data", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
  return Error();
}

}  // namespace model
