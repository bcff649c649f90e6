#include "model/outbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>
#include <vector>

#include "platform/crypto/crypto.h"
#include "platform/file.h"

namespace model {
namespace {

using platform::Error;
using platform::FileDescriptor;
using platform::systemError;

constexpr std::string_view outboxDir = "data/.outbox/";
constexpr std::string_view failedDir = "data/failed/";
constexpr std::size_t idBytes = 8;
constexpr std::size_t tagDigits = 6;  // of an id's 16

std::string path(std::string_view name) { return std::string(outboxDir) + std::string(name); }

// "<id>.<attempts>.<due, seconds since the epoch>.mail".
std::string formatMessageName(const std::string& id, int attempts, OutboxClock::time_point due) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(due.time_since_epoch()).count();
  return id + "." + std::to_string(attempts) + "." + std::to_string(seconds) + ".mail";
}

struct MessageName {
  std::string name;
  std::string id;
  int attempts = 0;
  OutboxClock::time_point due;
};

bool isHex(std::string_view s) {
  return s.size() == 2 * idBytes && std::ranges::all_of(s, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

template <typename T>
std::optional<T> number(std::string_view s) {
  T value{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty() || value < 0)
    return std::nullopt;
  return value;
}

std::optional<MessageName> parseMessageName(std::string_view name) {
  if (!name.ends_with(".mail")) return std::nullopt;
  std::string_view rest = name.substr(0, name.size() - 5);
  std::size_t first = rest.find('.'), second = rest.rfind('.');
  if (first == rest.npos || first == second) return std::nullopt;
  std::string_view id = rest.substr(0, first);
  std::optional<int> attempts = number<int>(rest.substr(first + 1, second - first - 1));
  std::optional<long long> due = number<long long>(rest.substr(second + 1));
  if (!isHex(id) || !attempts || !due) return std::nullopt;
  return MessageName{std::string(name), std::string(id), *attempts,
                     OutboxClock::time_point(std::chrono::seconds(*due))};
}

// "<id>.tmp": a message being written.
bool isTemporaryName(std::string_view name) {
  return name.ends_with(".tmp") && isHex(name.substr(0, name.size() - 4));
}

// The names in the outbox; none when it does not exist.
std::vector<std::string> entries() {
  std::vector<std::string> names;
  DIR* dir = ::opendir(std::string(outboxDir).c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
  ::closedir(dir);
  return names;
}

// The messages waiting in the outbox, the one due first first.
std::vector<MessageName> messages() {
  std::vector<MessageName> found;
  for (const std::string& name : entries())
    if (std::optional<MessageName> message = parseMessageName(name)) found.push_back(*message);
  std::ranges::sort(found, {}, &MessageName::due);
  return found;
}

// Makes the renames and removals done so far in folder durable.
Error syncFolder(std::string_view folder) {
  FileDescriptor dir(::open(std::string(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return systemError("open", folder, errno);
  if (::fsync(dir.get()) != 0) return systemError("sync", folder, errno);
  return Error();
}

Error syncOutbox() { return syncFolder(outboxDir); }

// The file at name, opened and locked, when no one else holds it and name still names the very
// file that was locked (its holder may have renamed or removed it meanwhile); else nothing.
FileDescriptor lockIfFree(const std::string& name) {
  FileDescriptor fd(::open(path(name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return {};
  struct stat held{}, named{};
  if (::fstat(fd.get(), &held) != 0 || ::stat(path(name).c_str(), &named) != 0 ||
      held.st_dev != named.st_dev || held.st_ino != named.st_ino || !S_ISREG(held.st_mode))
    return {};
  return fd;
}

}  // namespace

OutboxClaim::OutboxClaim(FileDescriptor fd, std::string id, std::string name, int attempts,
                         std::string content)
    : fd_(std::move(fd)),
      id_(std::move(id)),
      name_(std::move(name)),
      attempts_(attempts),
      content_(std::move(content)) {}

Error OutboxClaim::remove() {
  if (::unlink(path(name_).c_str()) != 0) return systemError("remove", path(name_), errno);
  return syncOutbox();
}

Error OutboxClaim::release(OutboxClock::time_point due) {
  std::string next = formatMessageName(id_, attempts_ + 1, due);
  if (::rename(path(name_).c_str(), path(next).c_str()) != 0)
    return systemError("rename", path(next), errno);
  name_ = std::move(next);
  ++attempts_;
  Error err = syncOutbox();
  static_cast<void>(fd_.close());
  return err;
}

Error OutboxClaim::moveToFailed() {
  if (::mkdir(std::string(failedDir).c_str(), 0700) != 0 && errno != EEXIST)
    return systemError("mkdir", failedDir, errno);
  std::string moved = std::string(failedDir) + name_;
  if (::rename(path(name_).c_str(), moved.c_str()) != 0) return systemError("rename", moved, errno);
  Error err = syncFolder(failedDir);
  if (!err) err = syncOutbox();
  static_cast<void>(fd_.close());
  return err;
}

std::string OutboxClientTag(std::string_view client) {
  return platform::crypto::macToHex(platform::crypto::deriveKey(client, "outbox client"))
      .substr(0, tagDigits);
}

bool OutboxHasRoom(const OutboxCaps& caps, std::string_view client) {
  std::size_t kept = 0, theirs = 0;
  std::uint64_t keptBytes = 0, theirBytes = 0;
  for (const MessageName& message : messages()) {
    struct stat st{};
    if (::stat(path(message.name).c_str(), &st) != 0) continue;  // sent meanwhile
    ++kept;
    keptBytes += static_cast<std::uint64_t>(st.st_size);
    if (client.empty() || !message.id.starts_with(client)) continue;
    ++theirs;
    theirBytes += static_cast<std::uint64_t>(st.st_size);
  }
  if (kept >= caps.messages || keptBytes >= caps.bytes) return false;
  return client.empty() || (theirs < caps.clientMessages && theirBytes < caps.clientBytes);
}

platform::Result<OutboxClaim> PutInOutbox(const std::string& content, std::string_view client) {
  if (::mkdir(std::string(outboxDir).c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(systemError("mkdir", outboxDir, errno));
  // A tag takes the place of some of the random digits; the rest keep ids apart.
  std::string tag(client.substr(0, tagDigits));
  std::string id = tag + platform::crypto::randomHex(idBytes).substr(tag.size());
  std::string temporary = path(id + ".tmp");
  FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valid()) return std::unexpected(systemError("open", temporary, errno));
  std::string name = formatMessageName(id, 0, OutboxClock::now());
  // Locked before it has its name, so no one else can claim it before this claim lets go.
  Error err;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) err = systemError("lock", temporary, errno);
  if (!err) err = platform::writeAll(fd.get(), content, temporary);
  if (!err && ::fsync(fd.get()) != 0) err = systemError("sync", temporary, errno);
  if (!err && ::rename(temporary.c_str(), path(name).c_str()) != 0)
    err = systemError("rename", path(name), errno);
  if (!err) err = syncOutbox();
  if (err) {
    ::unlink(temporary.c_str());
    return std::unexpected(err);
  }
  return OutboxClaim(std::move(fd), std::move(id), std::move(name), 0, content);
}

std::optional<OutboxClaim> ClaimDueMessage(OutboxClock::time_point now,
                                           const std::set<std::string>& passed) {
  for (const MessageName& message : messages()) {
    if (message.due > now) break;
    if (passed.contains(message.id)) continue;
    FileDescriptor fd = lockIfFree(message.name);
    if (!fd.valid()) continue;
    platform::Result<std::string> content = platform::readFile(path(message.name));
    if (!content) continue;
    return OutboxClaim(std::move(fd), message.id, message.name, message.attempts,
                       std::move(*content));
  }
  return std::nullopt;
}

std::optional<OutboxClock::time_point> NextDueMessage() {
  for (const MessageName& message : messages())
    if (lockIfFree(message.name).valid()) return message.due;
  return std::nullopt;
}

void RemoveStaleOutboxFiles(std::chrono::seconds age) {
  auto oldest = OutboxClock::now() - age;
  for (const std::string& name : entries()) {
    if (!isTemporaryName(name)) continue;
    struct stat st{};
    if (::lstat(path(name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (OutboxClock::from_time_t(st.st_mtim.tv_sec) < oldest) ::unlink(path(name).c_str());
  }
}

}  // namespace model
