// Stamps of the files a request looks at every time (its page, the templates, the settings
// files, a folder), kept while the system's change notices (inotify) prove them current: a
// request learns that they are as they were with one read of its thread's notices, in place of a
// stat each.
//
// Only a thread inside a RequestScope takes part, and only for paths on a local file system
// whose every folder on the way is watched and none of them a symbolic link; every other call
// stats. A stamp given inside a request shows every change completed before the request began,
// and every change this process made since (platform/fs's writers call noteChangeMade). Not
// noticed: writes through a shared memory map, and writes through a hard link in an unwatched
// folder.
#pragma once

#include <cstdint>
#include <string>

#include "platform/error.h"
#include "platform/fs/file_stamp.h"

namespace platform {

class StampWatcher;

// A request on this thread for the lifetime of the value. Requests of one thread may overlap
// (coroutines on one event loop): the thread takes part while any of them runs.
class RequestScope {
 public:
  RequestScope();
  ~RequestScope();
  RequestScope(const RequestScope&) = delete;
  RequestScope& operator=(const RequestScope&) = delete;

 private:
  StampWatcher* thread_;  // the thread's, which a scope ending on another thread leaves alone
};

// A path's stamp, or the errno of the stat that failed; watched when the notices will tell of a
// change to it, so that it moves watchedGeneration.
struct TakenStamp {
  FileStamp stamp;
  int failure = 0;
  bool watched = false;
};

// path's stamp as a stat (follow) or an lstat takes it now, or the one taken last time while
// no change has been noticed since.
TakenStamp stampOften(const std::string& path, bool follow);

// statFile through stampOften.
Result<FileStamp> statFileOften(const std::string& path);

// statLink, likewise.
Result<FileStamp> statLinkOften(const std::string& path);

// A count that moves whenever this thread's kept stamps are forgotten (a change was noticed);
// 0 when the thread keeps none now. What was worked out from watched files while it stays the
// same still holds.
std::uint64_t watchedGeneration();

// Whether folder is on a file system whose every change on this machine shows in the notices
// (ext4, XFS, Btrfs, tmpfs, F2FS): not a network one, where a change made on another machine
// shows in none.
bool noticesChangesIn(const std::string& folder);

// Tells every thread that this process changed a file, so that a stamp asked for later reads
// the notices again.
void noteChangeMade();

}  // namespace platform
