// Owner: the site owner's password, kept as an argon2id hash in the site folder's .owner file
// (Site::ownerFile). The site is owner-edited while that file exists; without it any visitor may
// edit. The file is read afresh on every call, so a new password or a removed file counts at once,
// in every process that shares the site folder.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "model/site.h"
#include "platform/error.h"

namespace model {

// The shortest password SetPassword takes, in characters.
inline constexpr std::size_t minPasswordLength = 10;

struct Owner {
  std::string passwordHash;  // argon2id, in libsodium's text form
  std::string fileContent;   // the file's bytes as read, hash and line break
};

// The owner that .owner names now; nothing when there is no such file. A file that can't be read
// gives the system's error ("open .owner: permission denied"), and so does a symbolic link, which
// is never followed ("open .owner: too many levels of symbolic links"); one that holds no password
// hash gives "PATH: not a password hash", PATH the file's path as the site names it (.owner).
platform::Result<std::optional<Owner>> LoadOwner(const Site& site);

// True when password is the owner's. Slow and memory-hungry by design (argon2id): an event loop
// runs it via platform::runBlocking.
bool CheckPassword(const Owner& owner, std::string_view password);

// Makes password the owner's: writes a fresh hash of it as .owner, replacing any earlier file in
// one step, with mode 0600 and the owner and group of the file it replaces. Refuses a password
// shorter than minPasswordLength characters (UTF-8) before anything is written.
platform::Error SetPassword(const Site& site, std::string_view password);

}  // namespace model
