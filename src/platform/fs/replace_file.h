// Replacing a file in one step: the bytes go to a temporary file beside it, are synced, and the
// temporary file is renamed over the name. A reader sees the old file or the new one, never a
// mix, and a failure or a crash leaves the old file whole. Temporary files are named
// "." + name + "." + 16 random hexadecimal digits + ".tmp" (a name that starts with "." gets no
// second one), unique across processes and machines sharing the folder.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/fs/fd.h"

namespace platform {

// What is known of the file a replacement replaces.
enum class Replaces {
  unknown,  // looked at when the file is prepared
  nothing,  // no file has the name: nothing lends its mode or owner
  known,    // a file of ReplaceOptions::replacedMode, seen by the caller just before
};

struct ReplaceOptions {
  mode_t mode = 0600;      // bits of a new file (less the file-creation mask, unless forced)
  bool forceMode = false;  // mode whatever the mask and whatever the old file had
  bool keepOwner = false;  // take the owner and group of the file it replaces
  // Leave the file's sync to PendingFile::sync, only starting its write-back: files prepared
  // side by side then reach the disk together instead of one flush after the other.
  bool syncLater = false;
  // Spares the look at the file replaced when the caller knows it (keepOwner looks anyway).
  Replaces replaces = Replaces::unknown;
  mode_t replacedMode = 0;  // with Replaces::known: its permission bits
};

// A temporary file written and synced, waiting to take a name in the same file system.
class PendingFile {
 public:
  PendingFile() = default;
  PendingFile(std::string tempPath, std::string finalPath)
      : tempPath_(std::move(tempPath)), finalPath_(std::move(finalPath)) {}
  ~PendingFile() { discard(); }
  PendingFile(PendingFile&& other) noexcept
      : tempPath_(std::exchange(other.tempPath_, {})),
        finalPath_(std::move(other.finalPath_)),
        unsynced_(std::move(other.unsynced_)) {}
  PendingFile& operator=(PendingFile&& other) noexcept;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Makes a file prepared with syncLater durable; nothing to do for any other.
  [[nodiscard]] Error sync();
  // Renames the file to path (the name it was written for when empty), replacing what is there,
  // once it is synced. The rename is durable only once syncPath of path's folder has returned.
  [[nodiscard]] Error install(const std::string& path = "");
  // Removes the temporary file, if it is still there.
  void discard();

 private:
  std::string tempPath_;
  std::string finalPath_;
  FileDescriptor unsynced_;  // open until synced, with syncLater
  friend Result<PendingFile> prepareFile(const std::string&, std::string_view, std::string_view,
                                         const ReplaceOptions&);
};

// Writes bytes to a new temporary file in dir (which ends with "/") for the file name and syncs
// it. The mode follows options; an existing dir + name lends its mode (and, with keepOwner, its
// owner) unless forceMode. Errors name dir + name: "write data/Home.txt: file too large".
Result<PendingFile> prepareFile(const std::string& dir, std::string_view name,
                                std::string_view bytes, const ReplaceOptions& options = {});

// Makes the entries of the folder, or the bytes of the file, at path durable. Callers that sync
// the same path at about the same time share one fsync: each returns once a sync that began after
// its call has completed.
void syncPath(const std::string& path);

// prepareFile, install and syncPath: dir + name holds bytes, durably, or is left as it was.
[[nodiscard]] Error replaceFile(const std::string& dir, std::string_view name,
                                std::string_view bytes, const ReplaceOptions& options = {});

// replaceFile of the file at path: its folder is what path names up to its last "/" (the working
// directory when there is none).
[[nodiscard]] Error replaceFileAt(const std::string& path, std::string_view bytes,
                                  const ReplaceOptions& options = {});

// True for the temporary files prepareFile makes (and the ".Title.txt.<pid>.<n>" that earlier
// versions of the page store wrote).
bool isTemporaryName(std::string_view name);

// Removes the temporary files in dir that are older than age: no replacement takes that long, so
// such a file belongs to nobody still writing it, in this process or another. Other files are
// never touched.
void removeOldTemporaryFiles(const std::string& dir, std::chrono::seconds age);

// Removes the regular files among names (the entries of dir) that isTemporary takes and that were
// last modified longer than age ago.
void removeOldFiles(const std::string& dir, const std::vector<std::string>& names,
                    bool (*isTemporary)(std::string_view name), std::chrono::seconds age);

}  // namespace platform
