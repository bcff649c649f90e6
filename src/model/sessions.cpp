#include "model/sessions.h"

#include "platform/crypto.h"
#include "platform/fs/file.h"
#include "platform/fs/replace_file.h"

namespace model {

platform::Result<std::string> LoadSessionEpoch() {
  auto epoch = platform::readFile(std::string(sessionEpochFile));
  if (!epoch && epoch.error().isNotFound()) return std::string();
  return epoch;
}

platform::Error EndAllSessions() {
  const std::string_view path = sessionEpochFile;
  const std::size_t slash = path.rfind('/');
  return platform::replaceFile(std::string(path.substr(0, slash + 1)), path.substr(slash + 1),
                               platform::crypto::randomHex(16), {.mode = 0600, .forceMode = true});
}

}  // namespace model
