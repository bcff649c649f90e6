#include "model/owner.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform/crypto.h"
#include "platform/fd.h"
#include "platform/file.h"

namespace model {
namespace {

using platform::Error;
using platform::FileDescriptor;
using platform::systemError;

std::string ownerPath() { return std::string(ownerFile); }

// Characters of UTF-8 text: every byte but continuation bytes starts one.
std::size_t characterCount(std::string_view text) {
  return static_cast<std::size_t>(std::ranges::count_if(
      text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The hash a file holds: one line, its line break optional.
std::optional<std::string> parseOwnerFile(std::string_view content) {
  if (content.ends_with('\n')) content.remove_suffix(1);
  if (!platform::crypto::isPasswordHash(content)) return std::nullopt;
  return std::string(content);
}

// Creates a temporary file beside .owner, mode 0600; O_EXCL never writes through a file someone
// else placed under that name.
FileDescriptor createTemporary(std::string& name) {
  for (int attempt = 0;; ++attempt) {
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != sizeof random)
      random = static_cast<std::uint64_t>(::getpid()) << 16 | static_cast<std::uint64_t>(attempt);
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(random));
    name = ownerPath() + "." + digits + ".tmp";
    FileDescriptor fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.valid() || errno != EEXIST || attempt == 8) return fd;
  }
}

// Writes content to the open temporary file and makes it durable, mode 0600 whatever the
// file-creation mask, owned as the file it replaces is.
Error writeTemporary(const FileDescriptor& fd, const std::string& content) {
  const std::string path = ownerPath();
  if (::fchmod(fd.get(), 0600) != 0) return systemError("chmod", path, errno);
  struct stat existing{};
  struct stat created{};
  if (::stat(path.c_str(), &existing) == 0 && ::fstat(fd.get(), &created) == 0 &&
      (existing.st_uid != created.st_uid || existing.st_gid != created.st_gid) &&
      ::fchown(fd.get(), existing.st_uid, existing.st_gid) != 0)
    return systemError("chown", path, errno);
  if (Error err = platform::writeAll(fd.get(), content, path)) return err;
  if (::fsync(fd.get()) != 0) return systemError("sync", path, errno);
  return Error();
}

}  // namespace

platform::Result<std::optional<Owner>> LoadOwner() {
  const std::string path = ownerPath();
  // One open tells it all: nothing there opens the site, while a symbolic link (even one to
  // nothing) is something placed there that is not the owner's file, and keeps the site closed.
  auto content = platform::readFileNotLink(path);
  if (!content && content.error().isNotFound()) return std::optional<Owner>();
  if (!content) return std::unexpected(content.error());
  auto hash = parseOwnerFile(*content);
  if (!hash) return std::unexpected(Error(path + ": not a password hash"));
  return std::optional<Owner>(Owner{std::move(*hash), std::move(*content)});
}

bool CheckPassword(const Owner& owner, std::string_view password) {
  return platform::crypto::verifyPassword(owner.passwordHash, password);
}

Error SetPassword(std::string_view password) {
  if (characterCount(password) < minPasswordLength)
    return Error("the password must have at least " + std::to_string(minPasswordLength) +
                 " characters");
  auto hash = platform::crypto::hashPassword(password);
  if (!hash) return hash.error();

  const std::string path = ownerPath();
  std::string tempName;
  FileDescriptor fd = createTemporary(tempName);
  if (!fd.valid()) return systemError("open", path, errno);
  Error err = writeTemporary(fd, *hash + "\n");
  if (int failed = fd.close(); failed != 0 && err.ok()) err = systemError("close", path, failed);
  if (err.ok() && ::rename(tempName.c_str(), path.c_str()) != 0)
    err = systemError("rename", path, errno);
  if (!err.ok()) {
    ::unlink(tempName.c_str());
    return err;
  }
  // The rename is durable once the folder is.
  FileDescriptor dir(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
  return Error();
}

}  // namespace model
