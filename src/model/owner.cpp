#include "model/owner.h"

#include <algorithm>

#include "platform/crypto/crypto.h"
#include "platform/fs/file.h"
#include "platform/fs/replace_file.h"

namespace model {
namespace {

using platform::Error;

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

}  // namespace

platform::Result<std::optional<Owner>> LoadOwner(const Site& site) {
  const std::string path = site.ownerFile();
  // One open tells it all: nothing there opens the site, while a symbolic link (even one to
  // nothing) is something placed there that is not the owner's file, and keeps the site closed.
  auto content = platform::readFileNotLinkOften(path);
  if (!content && content.error().isNotFound()) return std::optional<Owner>();
  if (!content) return std::unexpected(content.error());
  auto hash = parseOwnerFile(*content);
  if (!hash) return std::unexpected(Error(path + ": not a password hash"));
  return std::optional<Owner>(Owner{std::move(*hash), std::move(*content)});
}

bool CheckPassword(const Owner& owner, std::string_view password) {
  return platform::crypto::verifyPassword(owner.passwordHash, password);
}

Error SetPassword(const Site& site, std::string_view password) {
  if (characterCount(password) < minPasswordLength)
    return Error("the password must have at least " + std::to_string(minPasswordLength) +
                 " characters");
  auto hash = platform::crypto::hashPassword(password);
  if (!hash) return hash.error();

  // Mode 0600 whatever the file-creation mask, owned as the file it replaces is.
  return platform::replaceFileAt(site.ownerFile(), *hash + "\n",
                                 {.mode = 0600, .forceMode = true, .keepOwner = true});
}

}  // namespace model
