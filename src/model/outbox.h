// The outbox: contact messages not yet taken by the relay, one file each in the site's
// data/.outbox/ (Site::outboxDir, a dot-folder, so no page title names it). A message is written
// and synced before anyone tries to send it and removed once it is sent, so a failed attempt or a
// crash loses nothing.
//
// Several processes may share data/. A message is sent only by whoever holds its claim: a lock
// on its file, taken without waiting, which the system lets go when its holder ends, so the
// message of a process that was killed while sending can be claimed again at once. The file's
// name carries the failed attempts and when the next one is due; only the holder renames it.
// Every call here blocks on the disk: it runs on the blocking pool.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "model/site.h"
#include "platform/error.h"
#include "platform/fs/fd.h"

namespace model {

using OutboxClock = std::chrono::system_clock;

// A message of the outbox, held by this claim while it lives: no other claim on it, in this
// process or another, can be taken until then.
class OutboxClaim {
 public:
  // The bytes the message was kept as.
  const std::string& content() const { return content_; }
  // Its name in the outbox, apart from the attempts and the due time.
  const std::string& id() const { return id_; }
  // The attempts to send it that failed so far.
  int attempts() const { return attempts_; }

  // The message was sent: removes its file, durably.
  platform::Error remove();
  // Puts the message back with one more failed attempt, to be claimed again from due on.
  platform::Error release(OutboxClock::time_point due);
  // The relay refused the message for good: moves its file, durably, to failed (the site's
  // Site::failedMailDir, made when missing), where no one tries it again and the owner reads it.
  platform::Error moveToFailed(const std::string& failed);

  OutboxClaim(OutboxClaim&&) = default;
  OutboxClaim& operator=(OutboxClaim&&) = default;

 private:
  friend platform::Result<OutboxClaim> PutInOutbox(const Site& site, const std::string& content,
                                                   std::string_view client);
  friend std::optional<OutboxClaim> ClaimDueMessage(const Site& site, OutboxClock::time_point now,
                                                    const std::set<std::string>& passed);
  OutboxClaim(platform::FileDescriptor fd, std::string dir, std::string id, std::string name,
              int attempts, std::string content);

  // The file's path now.
  std::string path() const { return dir_ + name_; }

  platform::FileDescriptor fd_;  // open and locked while the claim lives
  std::string dir_;              // the outbox
  std::string id_;
  std::string name_;  // in the outbox; only the holder renames it
  int attempts_;
  std::string content_;
};

// The most the outbox keeps, in all and from one client. A message is kept while the outbox
// holds fewer messages and bytes than these, so one message of any size fits an empty outbox.
struct OutboxCaps {
  std::size_t messages = 1000;
  std::uint64_t bytes = std::uint64_t(64) << 20;
  std::size_t clientMessages = 10;
  std::uint64_t clientBytes = std::uint64_t(16) << 20;
};

// The tag of a client's messages, from its name (the bytes of its address or network): six
// hexadecimal digits that begin the ids of its messages. Many clients share each tag, so the
// outbox keeps no address.
std::string OutboxClientTag(std::string_view client);

// True when site's outbox has room under caps for one more message from the client tagged
// client ("" for one that counts only in all).
bool OutboxHasRoom(const Site& site, const OutboxCaps& caps, std::string_view client);

// Keeps content as a new message, due now, its file synced before this returns, and returns it
// claimed; its id begins with client (a tag, or ""). Makes data/.outbox/ when it is missing
// (data/ must exist).
platform::Result<OutboxClaim> PutInOutbox(const Site& site, const std::string& content,
                                          std::string_view client = "");

// Claims a message due by now that no one holds and whose id is not in passed, the one due
// first; nothing when there is none.
std::optional<OutboxClaim> ClaimDueMessage(const Site& site, OutboxClock::time_point now,
                                           const std::set<std::string>& passed = {});

// When the first message no one holds is due; nothing when the outbox holds none.
std::optional<OutboxClock::time_point> NextDueMessage(const Site& site);

// Removes the files that writing a message left when it was cut off, once they are older than
// age: no write takes that long, so such a file belongs to no process still writing it.
void RemoveStaleOutboxFiles(const Site& site, std::chrono::seconds age = std::chrono::hours(1));

}  // namespace model
