/*
 * Stores uploads as files in one folder, with older versions in a history folder per name and a
 * change log. New bytes pass through an IncomingUpload: startUpload opens a temporary file, write
 * fills it, finish makes it durable, and put renames it into place. put and remove hold the lock
 * on the change log from before they touch the stored files until the change is logged; list,
 * exists and recentChanges take no lock. tidy clears up after uploads and stores that were cut
 * off.
 */
#include "model/uploads.h"

#include <algorithm>
#include <charconv>

#include "model/history.h"
#include "model/site.h"
#include "model/upload_name.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/file.h"
#include "platform/fs/file_lock.h"
#include "platform/fs/file_stamp.h"
#include "platform/fs/folder.h"
#include "platform/fs/open_file.h"
#include "platform/fs/path.h"
#include "platform/fs/replace_file.h"

namespace model {
namespace {

using platform::Error;
using platform::Result;

// The leading dot keeps a temporary file from passing IsUploadName, so list never shows one and
// put cannot be asked to replace one.
constexpr std::string_view incomingPrefix = ".upload-";
constexpr std::string_view incomingSuffix = ".tmp";
// Byte 0 of the change log is the writers' lock.
constexpr std::uint64_t writersLock = 0;

bool isIncomingName(std::string_view name) {
  return name.starts_with(incomingPrefix) && name.ends_with(incomingSuffix);
}

Time timeOfStamp(const platform::FileStamp& stamp) {
  // The stamp counts nanoseconds; the cast drops what the system clock's tick cannot hold.
  return Time(std::chrono::duration_cast<Time::duration>(std::chrono::nanoseconds(stamp.modified)));
}

// The regular file at path as a version with id; nothing when there is none.
std::optional<UploadVersion> versionAt(const std::string& path, std::string id, Time time) {
  auto stamp = platform::statFile(path);
  if (!stamp || !stamp->isRegular()) return std::nullopt;
  return UploadVersion{std::move(id), time, static_cast<std::uint64_t>(stamp->size), {}};
}

// The older versions of name in its history folder dir, newest first.
std::vector<UploadVersion> olderVersions(const std::string& dir) {
  std::vector<UploadVersion> versions;
  auto ids = platform::listFolder(dir);
  // A folder that cannot be listed counts as no older versions, so list still shows the upload
  // itself.
  if (!ids) return versions;
  for (std::string& id : *ids) {
    auto time = RevisionIdTime(id);
    if (!time) continue;
    if (auto version = versionAt(dir + id, id, *time)) versions.push_back(std::move(*version));
  }
  // Ids sort as text in the order the versions were made, so descending order puts the newest
  // first; tidy relies on that when it takes the front.
  std::ranges::sort(versions, std::ranges::greater{}, &UploadVersion::id);
  return versions;
}

// One line of the change log, "id kind name bytes"; nothing for a line a crash tore.
std::optional<UploadChange> parseChange(std::string_view line) {
  // A line with too few fields leaves the last ones empty, and the tests below refuse those. Text
  // after a fourth field is dropped.
  std::string_view fields[4];
  for (std::string_view& field : fields) {
    std::size_t space = line.find(' ');
    field = line.substr(0, space);
    line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  }
  auto time = RevisionIdTime(fields[0]);
  bool deleted = fields[1] == "delete";
  if (!time || !(deleted || fields[1] == "upload") || !IsUploadName(fields[2])) return std::nullopt;
  UploadChange change{std::string(fields[2]), std::string(fields[0]), *time, 0, deleted};
  std::string_view bytes = fields[3];
  auto [end, ec] = std::from_chars(bytes.data(), bytes.data() + bytes.size(), change.bytes);
  // The number must fill the whole field: "120" passes, "12x" does not.
  if (bytes.empty() || ec != std::errc() || end != bytes.data() + bytes.size()) return std::nullopt;
  return change;
}

}  // namespace

// Emptying the other's path hands over the duty to remove the file: discard on the moved-from
// object then finds nothing to delete.
IncomingUpload::IncomingUpload(IncomingUpload&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      fd_(std::move(other.fd_)),
      bytes_(std::exchange(other.bytes_, 0)) {}

IncomingUpload& IncomingUpload::operator=(IncomingUpload&& other) noexcept {
  if (this != &other) {
    // The file held so far is dropped first, or its temporary file would stay on disk with no
    // owner.
    discard();
    path_ = std::exchange(other.path_, {});
    fd_ = std::move(other.fd_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

Error IncomingUpload::write(std::string_view bytes) {
  // bytes_ is both the size so far and the place of the next write. It moves on only after a
  // success, so a failed write leaves the count as it was.
  if (Error error = platform::writeAt(fd_, bytes_, bytes, path_)) return error;
  bytes_ += bytes.size();
  return Error();
}

// Must succeed before put, which syncs the folders but not the file's own bytes. The path is kept,
// so discard can still remove the file after a failure here.
Error IncomingUpload::finish() {
  if (Error error = platform::syncFile(fd_, path_)) return error;
  if (int errnum = fd_.close()) return platform::systemError("close", path_, errnum);
  return Error();
}

void IncomingUpload::discard() {
  fd_ = platform::FileDescriptor();
  // The path is cleared as the file is removed, so a second call does nothing. A failed removal is
  // ignored; tidy collects such files once they are old enough.
  if (!path_.empty()) static_cast<void>(platform::removeFile(std::exchange(path_, {})));
}

Result<IncomingUpload> UploadStore::startUpload() const {
  if (auto made = platform::makeFolder(FolderName(folder_)); !made)
    return std::unexpected(made.error());
  // The temporary file lies in the uploads' own folder, so put's rename stays within one folder
  // and swaps the name in one step. The random part keeps uploads running at the same time apart.
  std::string path = folder_ + std::string(incomingPrefix) + platform::crypto::randomHex(8) +
                     std::string(incomingSuffix);
  auto fd = platform::createFile(path);
  if (!fd) return std::unexpected(fd.error());
  return IncomingUpload(std::move(path), std::move(*fd));
}

// With the writers' lock held: the bytes name holds now, if it names any, kept as an older
// version (moved there, or linked when move is false so the name keeps them until it is
// replaced). Returns the older version's folder, or "" when there was nothing to keep.
Result<std::string> UploadStore::keepOlder(const std::string& name, bool move) const {
  const std::string path = folder_ + name;
  auto stamp = platform::statFile(path);
  // Only a missing file means there is nothing to keep. Any other error stops the caller before it
  // replaces bytes that were not kept.
  if (!stamp && stamp.error().isNotFound()) return std::string();
  if (!stamp) return std::unexpected(stamp.error());
  const std::string dir = historyFolder() + name + "/";
  if (auto made = platform::makeFolder(FolderName(dir)); !made)
    return std::unexpected(made.error());
  // The id comes from the file's modification time, not from now, so the version is dated by its
  // own bytes rather than by their replacement.
  const std::string kept = dir + NewRevisionId(timeOfStamp(*stamp));
  if (Error error = move ? platform::renameFile(path, kept) : platform::linkFile(path, kept))
    return std::unexpected(error);
  return dir;
}

// Appends one line such as "<id> upload a.png 120". The place to write is the log's present size,
// so the caller must hold the writers' lock: two writers seeing the same size would overwrite each
// other.
Error UploadStore::logChange(const platform::FileDescriptor& log, std::string_view kind,
                             const std::string& name, const UploadVersion& version) const {
  const std::string path = changeLog();
  auto stamp = platform::statOpenFile(log, path);
  if (!stamp) return stamp.error();
  std::string line = version.id + " " + std::string(kind) + " " + name + " " +
                     std::to_string(version.bytes) + "\n";
  if (Error error = platform::writeAt(log, static_cast<std::uint64_t>(stamp->size), line, path))
    return error;
  return platform::syncFile(log, path);
}

Result<UploadVersion> UploadStore::put(const std::string& name, IncomingUpload& file) const {
  if (!IsUploadName(name)) return std::unexpected(Error("upload " + name + ": not a file name"));
  if (auto made = platform::makeFolder(FolderName(historyFolder())); !made)
    return std::unexpected(made.error());
  auto lock = platform::FileLock::acquire(changeLog(), writersLock);
  if (!lock) return std::unexpected(lock.error());
  // Linking rather than moving means the name is never without a file: it holds the old bytes
  // until the rename below puts the new ones there.
  auto olderDir = keepOlder(name, false);
  if (!olderDir) return std::unexpected(olderDir.error());
  const std::string path = folder_ + name;
  if (Error error = platform::renameFile(file.path(), path)) return std::unexpected(error);
  // Released only once the rename has worked; after a failure before this point the caller's
  // object still owns the temporary file.
  file.release();
  Time now = std::chrono::system_clock::now();
  // This id names the change in the log. Should the file be replaced later, keepOlder gives the
  // kept bytes an id of their own, from the modification time.
  UploadVersion version{NewRevisionId(now), now, file.bytes(), {}};
  // The older version's folder is synced before the folder that lost its name for those bytes, so
  // a crash cannot make the replacement durable while the kept copy is not. The log line comes
  // last, so it tells of a change already on disk.
  if (!olderDir->empty())
    if (Error error = platform::syncFolder(FolderName(*olderDir))) return std::unexpected(error);
  if (Error error = platform::syncFolder(FolderName(folder_))) return std::unexpected(error);
  if (Error error = logChange(lock->file(), "upload", name, version)) return std::unexpected(error);
  return version;
}

Error UploadStore::remove(const std::string& name) const {
  // A bad name is reported as not found, just like a missing file, whereas put gives it a general
  // error.
  if (!IsUploadName(name)) return Error::notFound("delete " + name + ": not a file name");
  if (auto made = platform::makeFolder(FolderName(historyFolder())); !made) return made.error();
  auto lock = platform::FileLock::acquire(changeLog(), writersLock);
  if (!lock) return lock.error();
  // Deleting is a move into the history: the bytes live on as the newest older version, and list
  // goes on showing the name without a current one.
  auto olderDir = keepOlder(name, true);
  if (!olderDir) return olderDir.error();
  if (olderDir->empty()) return Error::notFound("delete " + folder_ + name + ": no such file");
  if (Error error = platform::syncFolder(FolderName(*olderDir))) return error;
  if (Error error = platform::syncFolder(FolderName(folder_))) return error;
  Time now = std::chrono::system_clock::now();
  // A delete holds no bytes, so the log line ends in 0.
  return logChange(lock->file(), "delete", name, {NewRevisionId(now), now, 0, {}});
}

Result<std::vector<Upload>> UploadStore::list() const {
  std::vector<Upload> uploads;
  auto names = platform::listFolder(FolderName(folder_));
  if (!names && names.error().isNotFound()) return uploads;
  if (!names) return std::unexpected(names.error());
  auto kept = platform::listFolder(FolderName(historyFolder()));
  // Names from the history are added so that deleted uploads are listed too. A name in both
  // folders then stands twice, and unique removes only neighbours, hence the sort before it. If
  // the history cannot be listed, the current files are still shown.
  if (kept) names->insert(names->end(), kept->begin(), kept->end());
  std::ranges::sort(*names);
  auto repeated = std::ranges::unique(*names);
  names->erase(repeated.begin(), repeated.end());
  for (std::string& name : *names) {
    if (!IsUploadName(name)) continue;
    Upload upload{name, std::nullopt, olderVersions(historyFolder() + name + "/")};
    if (auto stamp = platform::statFile(folder_ + name); stamp && stamp->isRegular())
      upload.current =
          UploadVersion{"", timeOfStamp(*stamp), static_cast<std::uint64_t>(stamp->size), {}};
    // A name with neither a file nor a kept version, such as one with an empty history folder, is
    // left out.
    if (upload.current || !upload.older.empty()) uploads.push_back(std::move(upload));
  }
  return uploads;
}

bool IsUploadThere(const Site& site, std::string_view path) {
  constexpr std::string_view prefix = "/files/";
  if (!path.starts_with(prefix)) return false;
  // For "/files/a.png?x=1" the mark is at 12 and the prefix is 7 long, so 5 bytes, "a.png", are
  // taken. With no "?" or "#" the count becomes huge and substr stops at the end. Nothing is
  // percent-decoded, so a name with "%" fails the check below.
  std::string name(path.substr(prefix.size(), path.find_first_of("?#") - prefix.size()));
  if (!IsUploadName(name)) return false;
  auto stamp = platform::statFile(site.filesDir() + name);
  return stamp && stamp->isRegular();
}

bool UploadStore::exists(const std::string& name) const {
  if (!IsUploadName(name)) return false;
  // No lock is taken, so the answer may be out of date by the time the caller acts on it.
  auto stamp = platform::statFile(folder_ + name);
  return stamp && stamp->isRegular();
}

Result<std::vector<UploadChange>> UploadStore::recentChanges(std::size_t limit) const {
  std::vector<UploadChange> changes;
  auto log = platform::readFile(changeLog());
  if (!log && log.error().isNotFound()) return changes;
  if (!log) return std::unexpected(log.error());
  std::string_view text = *log;
  // Newest last in the log: read it from its end.
  while (!text.empty() && changes.size() < limit) {
    // From "A\nB\n" the first round drops the last break, parses "B" and leaves "A\n"; the round
    // that starts at 0 leaves nothing and ends the loop. Lines that do not parse are skipped
    // without counting towards limit, and the result runs newest first.
    if (text.back() == '\n') text.remove_suffix(1);
    std::size_t start = text.rfind('\n');
    start = start == std::string_view::npos ? 0 : start + 1;
    if (auto change = parseChange(text.substr(start))) changes.push_back(std::move(*change));
    text = text.substr(0, start);
  }
  return changes;
}

void UploadStore::tidy(std::chrono::seconds age) const {
  auto names = platform::listFolder(FolderName(folder_));
  if (!names) return;
  // Only temporary names are up for removal here, and age spares uploads that may still be
  // arriving.
  platform::removeOldFiles(folder_, *names, isIncomingName, age);
  // A store cut off between keeping the bytes before and renaming the new ones in left the
  // current file linked as its own older version.
  for (const std::string& name : *names) {
    if (!IsUploadName(name)) continue;
    const std::string dir = historyFolder() + name + "/";
    auto older = olderVersions(dir);
    if (older.empty()) continue;
    auto current = platform::statFile(folder_ + name);
    auto newest = platform::statFile(dir + older.front().id);
    // sameFile tells a second link to the current file from a real older version. Removing that
    // link loses nothing, as the bytes stay under the upload's own name.
    if (current && newest && current->sameFile(*newest))
      static_cast<void>(platform::removeFile(dir + older.front().id));
  }
}

}  // namespace model
