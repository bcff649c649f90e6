/*
 * Reads and replaces the session epoch in its file; a missing file counts as an empty epoch, while
 * other read errors go to the caller.
 */
#include "model/sessions.h"

#include "platform/blocking.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/file.h"
#include "platform/fs/replace_file.h"

namespace model {

platform::Result<std::string> LoadSessionEpoch(const Site& site) {
  auto epoch = platform::readFile(site.sessionsFile());
  if (!epoch && epoch.error().isNotFound()) return std::string();
  return epoch;
}

platform::Error EndAllSessions(const Site& site) {
  return platform::replaceFileAt(site.sessionsFile(), platform::crypto::randomHex(16),
                                 {.mode = 0600, .forceMode = true});
}

platform::Task<platform::Error> Sessions::endAllAsync() {
  // The job reaches the site through this, so both must outlive it.
  co_return co_await platform::runBlocking(pool_, [this] { return EndAllSessions(site_); });
}

}  // namespace model
