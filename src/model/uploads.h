// Uploads: the files the owner puts on the site, and every version of them.
//
// In the store's folder (data/.files/, which no title can name) each upload is a plain file
// under its name, holding the exact bytes last stored. Replacing or deleting one moves the bytes
// before into .history/Name.ext/ID, so nothing stored is ever lost; a deleted upload is one
// with a history and no file. .history/changes.log lists every upload and delete, one line each
// ("id upload Name.ext bytes", "id delete Name.ext 0"); its byte 0 is the lock every writer,
// in any process sharing the folder, holds while it changes the folder. An upload arrives in a
// temporary file beside them, so a crash leaves no half file under a name.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "model/revision.h"
#include "model/site.h"
#include "platform/error.h"
#include "platform/fs/fd.h"
#include "platform/task.h"

namespace model {

// One version of an upload: its id (a revision id: its time first), when it was stored, its size.
using UploadVersion = Revision;

struct Upload {
  std::string name;
  std::optional<UploadVersion> current;  // none once deleted
  std::vector<UploadVersion> older;      // the versions replaced or deleted, newest first
};

struct UploadChange {
  std::string name;
  std::string id;
  Time time;
  std::uint64_t bytes = 0;
  bool deleted = false;  // a delete, not an upload
};

// An upload arriving: a temporary file in the store's folder, written as the bytes come and
// removed when this goes unless the store has given it a name.
class IncomingUpload {
 public:
  IncomingUpload() = default;
  IncomingUpload(std::string path, platform::FileDescriptor fd)
      : path_(std::move(path)), fd_(std::move(fd)) {}
  ~IncomingUpload() { discard(); }
  IncomingUpload(IncomingUpload&& other) noexcept;
  IncomingUpload& operator=(IncomingUpload&& other) noexcept;
  IncomingUpload(const IncomingUpload&) = delete;
  IncomingUpload& operator=(const IncomingUpload&) = delete;

  // Appends bytes.
  platform::Error write(std::string_view bytes);
  // The bytes written so far.
  std::uint64_t bytes() const { return bytes_; }
  // The temporary file's path, to read it back.
  const std::string& path() const { return path_; }
  // Makes the bytes durable; then nothing more may be written.
  platform::Error finish();
  // Removes the temporary file, if it is still there.
  void discard();
  // Has the store's name taken the file: nothing to remove any more.
  void release() { path_.clear(); }

 private:
  std::string path_;
  platform::FileDescriptor fd_;
  std::uint64_t bytes_ = 0;
};

// True when path (a link's target on the site, "/files/a.png", a query or fragment after it
// allowed) names an upload that is in site's store now; false for any other path too.
bool IsUploadThere(const Site& site, std::string_view path);

class UploadStore {
 public:
  // The store in folder (ending with "/"), made on the first upload; its callers run the calls
  // that wait on the disk (put, remove and the checks of an upload's bytes) on pool.
  UploadStore(std::string folder, platform::asio::thread_pool& pool)
      : folder_(std::move(folder)), pool_(&pool) {}

  // The pool for the calls that wait on the disk.
  platform::asio::thread_pool& pool() const { return *pool_; }

  // The folder, ending with "/": upload name's bytes are at folder() + name.
  const std::string& folder() const { return folder_; }
  // The folder of the older versions: version id of name is at historyFolder() + name + "/" + id.
  std::string historyFolder() const { return folder_ + ".history/"; }

  // A new temporary file for an upload to arrive in.
  platform::Result<IncomingUpload> startUpload() const;

  // file, finished, stored as name (which IsUploadName takes): the version name held before, if
  // any, becomes an older one; the change is logged and durable on return.
  platform::Result<UploadVersion> put(const std::string& name, IncomingUpload& file) const;

  // Deletes name: its bytes become an older version, the delete is logged. A notFound error
  // when no upload of that name is there.
  platform::Error remove(const std::string& name) const;

  // Every upload, deleted ones too, by name.
  platform::Result<std::vector<Upload>> list() const;

  // True when an upload called name is there now.
  bool exists(const std::string& name) const;

  // The last limit uploads and deletes, newest first.
  platform::Result<std::vector<UploadChange>> recentChanges(std::size_t limit) const;

  // Start-up work: removes the temporary files of uploads cut off (by a crash) longer than age
  // ago, and the older version a store cut off between keeping it and renaming the new bytes in
  // left as a second name of the current file.
  void tidy(std::chrono::seconds age = std::chrono::hours(1)) const;

 private:
  std::string changeLog() const { return historyFolder() + "changes.log"; }
  platform::Error logChange(const platform::FileDescriptor& log, std::string_view kind,
                            const std::string& name, const UploadVersion& version) const;
  platform::Result<std::string> keepOlder(const std::string& name, bool move) const;

  std::string folder_;
  platform::asio::thread_pool* pool_;
};

}  // namespace model
