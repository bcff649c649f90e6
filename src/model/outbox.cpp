/*
 * Keeps each outgoing message as one file whose name is its whole state: id, failed attempts and
 * due time, so changing that state is a rename and no index has to be kept in step. Queries list
 * the folder afresh, parse the names and sort them by due time; no list of messages is held in
 * memory between calls. A message enters through PutInOutbox, already claimed, or is picked up
 * again by ClaimDueMessage. The claim then ends it with remove or moveToFailed, or puts it back
 * with release. The lock on the open file decides who may do so.
 */
#include "model/outbox.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <vector>

#include "platform/ascii.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/file.h"
#include "platform/fs/file_stamp.h"
#include "platform/fs/folder.h"
#include "platform/fs/open_file.h"
#include "platform/fs/path.h"
#include "platform/fs/replace_file.h"

namespace model {
namespace {

using platform::Error;
using platform::FileDescriptor;

constexpr std::size_t idBytes = 8;
constexpr std::size_t tagDigits = 6;  // of an id's 16

// "<id>.<attempts>.<due, seconds since the epoch>.mail".
std::string formatMessageName(const std::string& id, int attempts, OutboxClock::time_point due) {
  // Fractions of a second are dropped, so a due time of 12.9 s is written as 12 and a message put
  // in "now" is due at once.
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
  return s.size() == 2 * idBytes && std::ranges::all_of(s, platform::asciiIsLowerHexDigit);
}

template <typename T>
std::optional<T> number(std::string_view s) {
  // The whole text must be one number in range: "12x" stops before the end, and "" and "-1" are
  // refused too.
  T value{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty() || value < 0)
    return std::nullopt;
  return value;
}

std::optional<MessageName> parseMessageName(std::string_view name) {
  if (!name.ends_with(".mail")) return std::nullopt;
  std::string_view rest = name.substr(0, name.size() - 5);
  // For "0123456789abcdef.2.1700000000.mail" the first and last dots leave 2 as attempts and
  // 1700000000 as due. With a single dot both searches meet and the name is refused; an extra dot
  // lands in the attempts, which then fail to parse.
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
std::vector<std::string> entries(const std::string& dir) {
  return platform::listFolder(dir).value_or(std::vector<std::string>());
}

// The messages waiting in the outbox, the one due first first.
std::vector<MessageName> messages(const std::string& dir) {
  std::vector<MessageName> found;
  for (const std::string& name : entries(dir))
    if (std::optional<MessageName> message = parseMessageName(name)) found.push_back(*message);
  // ClaimDueMessage stops at the first message not yet due, which is right only in this order.
  std::ranges::sort(found, {}, &MessageName::due);
  return found;
}

// Makes the renames and removals done so far in the outbox durable.

// The file at name, opened and locked, when no one else holds it and name still names the very
// file that was locked (its holder may have renamed or removed it meanwhile); else nothing.
FileDescriptor lockIfFree(const std::string& file) {
  auto fd = platform::openToRead(file, false);
  if (!fd || platform::lockWithoutWaiting(*fd, file)) return {};
  // Between the open and the lock, the holder may have finished with the file. Comparing the
  // locked file with what the name means now catches that; otherwise a message already sent could
  // be claimed again.
  auto held = platform::statOpenFile(*fd, file);
  auto named = platform::statFile(file);
  if (!held || !named || !held->sameFile(*named) || !held->isRegular()) return {};
  return std::move(*fd);
}

}  // namespace

// fd must already hold the lock on dir + name; nothing is locked here.
OutboxClaim::OutboxClaim(FileDescriptor fd, std::string dir, std::string id, std::string name,
                         int attempts, std::string content)
    : fd_(std::move(fd)),
      dir_(std::move(dir)),
      id_(std::move(id)),
      name_(std::move(name)),
      attempts_(attempts),
      content_(std::move(content)) {}

Error OutboxClaim::remove() {
  if (Error err = platform::removeFile(path())) return err;
  return platform::syncFolder(dir_);
}

// If the rename fails, the claim keeps its name, count and lock. Once it succeeds the lock is let
// go even when the sync fails, and the claim must not be used further.
Error OutboxClaim::release(OutboxClock::time_point due) {
  std::string next = formatMessageName(id_, attempts_ + 1, due);
  if (Error err = platform::renameFile(path(), dir_ + next)) return err;
  name_ = std::move(next);
  ++attempts_;
  Error err = platform::syncFolder(dir_);
  // Let go only after the rename: whoever opened the file under its old name then finds that name
  // gone and skips it.
  static_cast<void>(fd_.close());
  return err;
}

// The name moves unchanged, attempts included. failed is joined to it directly, so it must end
// with a separator.
Error OutboxClaim::moveToFailed(const std::string& failed) {
  if (auto made = platform::makeFolder(failed); !made) return made.error();
  if (Error err = platform::renameFile(path(), failed + name_)) return err;
  // The folder that gained the file is synced before the one that lost it.
  Error err = platform::syncFolder(failed);
  if (!err) err = platform::syncFolder(dir_);
  static_cast<void>(fd_.close());
  return err;
}

// The same client gives the same tag, which is how its messages are counted without storing its
// name. Six digits allow 16,777,216 tags.
std::string OutboxClientTag(std::string_view client) {
  return platform::crypto::macToHex(platform::crypto::deriveKey(client, "outbox client"))
      .substr(0, tagDigits);
}

// Counts messages being sent as well as waiting ones, but neither temporary files nor failed mail.
bool OutboxHasRoom(const Site& site, const OutboxCaps& caps, std::string_view client) {
  const std::string dir = site.outboxDir();
  std::size_t kept = 0, theirs = 0;
  std::uint64_t keptBytes = 0, theirBytes = 0;
  for (const MessageName& message : messages(dir)) {
    auto stamp = platform::statFile(dir + message.name);
    if (!stamp) continue;  // sent meanwhile
    auto bytes = static_cast<std::uint64_t>(stamp->size);
    ++kept;
    keptBytes += bytes;
    if (client.empty() || !message.id.starts_with(client)) continue;
    ++theirs;
    theirBytes += bytes;
  }
  // Only what is already kept is compared, not the size of the new message: with a clientMessages
  // of 10, nine kept let a tenth in and ten refuse the next.
  if (kept >= caps.messages || keptBytes >= caps.bytes) return false;
  return client.empty() || (theirs < caps.clientMessages && theirBytes < caps.clientBytes);
}

platform::Result<OutboxClaim> PutInOutbox(const Site& site, const std::string& content,
                                          std::string_view client) {
  const std::string dir = site.outboxDir();
  if (auto made = platform::makeFolder(dir); !made) return std::unexpected(made.error());
  // A tag takes the place of some of the random digits; the rest keep ids apart.
  std::string tag(client.substr(0, tagDigits));
  // With a tag of 6 digits, the first 6 of the 16 random ones are dropped and 10 remain. The tag
  // must be lower-case hexadecimal, or isHex refuses the name and the message is never listed.
  std::string id = tag + platform::crypto::randomHex(idBytes).substr(tag.size());
  std::string temporary = dir + id + ".tmp";
  auto fd = platform::createFile(temporary);
  if (!fd) return std::unexpected(fd.error());
  std::string name = formatMessageName(id, 0, OutboxClock::now());
  // Locked before it has its name, so no one else can claim it before this claim lets go.
  Error err = platform::lockWithoutWaiting(*fd, temporary);
  // Written and synced under the temporary name, so a name ending in ".mail" never stands for half
  // a message. The folder sync then makes the new name last.
  if (!err) err = platform::writeAll(fd->get(), content, temporary);
  if (!err) err = platform::syncFile(*fd, temporary);
  if (!err) err = platform::renameFile(temporary, dir + name);
  if (!err) err = platform::syncFolder(dir);
  if (err) {
    static_cast<void>(platform::removeFile(temporary));
    return std::unexpected(err);
  }
  return OutboxClaim(std::move(*fd), dir, std::move(id), std::move(name), 0, content);
}

std::optional<OutboxClaim> ClaimDueMessage(const Site& site, OutboxClock::time_point now,
                                           const std::set<std::string>& passed) {
  const std::string dir = site.outboxDir();
  for (const MessageName& message : messages(dir)) {
    if (message.due > now) break;
    // Matched by id, not by name, since release changes the name but leaves the id.
    if (passed.contains(message.id)) continue;
    FileDescriptor fd = lockIfFree(dir + message.name);
    if (!fd.valid()) continue;
    // Read only once locked, when no other claim can rename or remove the file. If reading fails,
    // fd closes as the loop goes on and the next message is tried.
    platform::Result<std::string> content = platform::readFile(dir + message.name);
    if (!content) continue;
    return OutboxClaim(std::move(fd), dir, message.id, message.name, message.attempts,
                       std::move(*content));
  }
  return std::nullopt;
}

// Each lock is taken only as a test and dropped at once. The time returned may already be past;
// nothing is returned also when every message is held.
std::optional<OutboxClock::time_point> NextDueMessage(const Site& site) {
  const std::string dir = site.outboxDir();
  for (const MessageName& message : messages(dir))
    if (lockIfFree(dir + message.name).valid()) return message.due;
  return std::nullopt;
}

void RemoveStaleOutboxFiles(const Site& site, std::chrono::seconds age) {
  const std::string dir = site.outboxDir();
  // The name filter keeps waiting messages out of this, however old they are.
  platform::removeOldFiles(dir, entries(dir), isTemporaryName, age);
}

}  // namespace model
