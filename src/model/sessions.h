// The owner's sessions end together: each session token is bound to the site's session epoch,
// a random value kept in data/.sessions (Site::sessionsFile, in the one folder the service may
// write), and a logout draws a new one. Every process serving the folder reads the file when it
// checks a session, so a logout ends every session on all of them at once.
#pragma once

#include <string>

#include <boost/asio/thread_pool.hpp>

#include "model/site.h"
#include "platform/error.h"
#include "platform/task.h"

namespace model {

// The current epoch of site; "" until the first logout. An unreadable file gives the system's
// error. One read of a small file: an event loop calls it.
platform::Result<std::string> LoadSessionEpoch(const Site& site);

// Ends every session of site: replaces the epoch with a fresh random one in one step, durably.
platform::Error EndAllSessions(const Site& site);

// The sessions of a site, for an event loop: ending them waits on the disk, on pool.
class Sessions {
 public:
  Sessions(const Site& site, platform::asio::thread_pool& pool) : site_(site), pool_(pool) {}

  // LoadSessionEpoch of the site.
  platform::Result<std::string> epoch() const { return LoadSessionEpoch(site_); }
  // EndAllSessions on the pool.
  platform::Task<platform::Error> endAllAsync();

 private:
  const Site& site_;
  platform::asio::thread_pool& pool_;
};

}  // namespace model
