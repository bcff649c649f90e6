#include "model/history.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <optional>

#include "model/history_store.h"
#include "model/redirects.h"
#include "model/title.h"
#include "platform/ascii.h"
#include "platform/fs/fd.h"
#include "platform/fs/file.h"
#include "platform/fs/file_stamp.h"
#include "platform/fs/folder.h"
#include "platform/fs/open_file.h"
#include "platform/fs/path.h"
#include "platform/fs/replace_file.h"
#include "platform/fs/watched_stamps.h"
#include "platform/random_bits.h"

namespace model {
namespace {

using platform::Error;
using platform::Result;
using platform::systemError;
using std::chrono::nanoseconds;

constexpr std::string_view revisionSuffix = ".txt";
// "20261224T232233.123456789Z" + "-" + 8 hexadecimal digits
constexpr std::size_t timeLength = 26;
constexpr std::size_t idLength = timeLength + 1 + 8;
// The change log's byte 0 is the appenders' lock; bytes from 1 on are the pages' locks.
constexpr std::uint64_t appendLockOffset = 0;
constexpr std::uint64_t pageLockSpan = std::uint64_t{1} << 40;
// Recent changes read the log backwards by this much at a time.
constexpr std::size_t tailChunk = 64 * 1024;

std::string pageHistoryDir(const Site& site, std::string_view title) {
  return history::PageFolder(site, title);
}

using platform::asciiIsDigit;

std::optional<Time> timeOfId(std::string_view id) {
  if (!IsRevisionId(id)) return std::nullopt;
  auto number = [&](std::size_t at, std::size_t count) {
    int n = 0;
    for (std::size_t i = at; i < at + count; ++i) n = n * 10 + (id[i] - '0');
    return n;
  };
  std::tm tm{};
  tm.tm_year = number(0, 4) - 1900;
  tm.tm_mon = number(4, 2) - 1;
  tm.tm_mday = number(6, 2);
  tm.tm_hour = number(9, 2);
  tm.tm_min = number(11, 2);
  tm.tm_sec = number(13, 2);
  std::time_t seconds = ::timegm(&tm);
  long nanos = 0;
  for (std::size_t i = 16; i < 25; ++i) nanos = nanos * 10 + (id[i] - '0');
  return Time(std::chrono::duration_cast<Time::duration>(std::chrono::seconds(seconds) +
                                                         nanoseconds(nanos)));
}

// Calendar fields of t in UTC and its nanoseconds within the second.
std::pair<std::tm, long> splitTime(Time t) {
  auto since = std::chrono::duration_cast<nanoseconds>(t.time_since_epoch());
  auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  std::time_t whole = static_cast<std::time_t>(seconds.count());
  std::tm tm{};
  ::gmtime_r(&whole, &tm);
  return {tm, static_cast<long>((since - seconds).count())};
}

std::string makeId(Time t) {
  auto [tm, nanos] = splitTime(t);
  const auto random = static_cast<std::uint32_t>(platform::randomBits());
  char id[64];
  std::snprintf(id, sizeof id, "%04d%02d%02dT%02d%02d%02d.%09ldZ-%08x", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, nanos,
                static_cast<unsigned>(random));
  return id;
}

// A number of decimal digits, at most 19 of them.
std::optional<std::uint64_t> parseCount(std::string_view digits) {
  if (digits.empty() || digits.size() > 19 || !std::ranges::all_of(digits, asciiIsDigit))
    return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) n = n * 10 + static_cast<std::uint64_t>(c - '0');
  return n;
}

// One line of the change log, "id title bytes", "id title bytes delta mark"; nothing for a line
// a crash tore.
std::optional<Change> parseChange(std::string_view line) {
  std::size_t first = line.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  std::size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::string_view id = line.substr(0, first);
  std::string_view title = line.substr(first + 1, second - first - 1);
  std::string_view rest = line.substr(second + 1);
  std::size_t third = rest.find(' ');
  auto time = timeOfId(id);
  auto bytes = parseCount(rest.substr(0, third));
  if (!time || !IsTitle(title) || !bytes) return std::nullopt;
  Change change{std::string(title), std::string(id), *time, *bytes, {}, {}};
  if (third == std::string_view::npos) return change;  // a line from before kinds
  rest.remove_prefix(third + 1);
  std::size_t fourth = rest.find(' ');
  if (fourth == std::string_view::npos || fourth < 2 || (rest[0] != '+' && rest[0] != '-'))
    return std::nullopt;
  auto size = parseCount(rest.substr(1, fourth - 1));
  auto mark = ParseMark(rest.substr(fourth + 1));
  if (!size || *size > std::uint64_t{INT64_MAX} || !mark) return std::nullopt;
  auto delta = static_cast<std::int64_t>(*size);
  change.delta = rest[0] == '-' ? -delta : delta;
  change.mark = std::move(*mark);
  return change;
}

// The note beside a revision that is not a save: "data/.history/Title/ID.kind".
std::string notePath(const Site& site, std::string_view title, std::string_view id) {
  return history::PageFolder(site, title) + std::string(id) + ".kind";
}

// The mark of title's revision id: a save's unless a note says otherwise.
Mark markOf(const Site& site, std::string_view title, std::string_view id) {
  auto note = platform::readFile(notePath(site, title, id));
  if (!note) return {};
  std::string_view text = *note;
  if (text.ends_with('\n')) text.remove_suffix(1);
  return ParseMark(text).value_or(Mark{});
}

// A change is shown only while its revision file is there: one deleted by hand is gone. A page
// renamed since has its revisions under the title it was renamed to, and its change is shown
// under that title.
bool stillRecorded(const Site& site, Change& change) {
  if (platform::statFile(history::RevisionPath(site, change.title, change.id))) return true;
  auto now = RedirectTarget(site, change.title);
  if (!now || !platform::statFile(history::RevisionPath(site, *now, change.id))) return false;
  change.title = std::move(*now);
  return true;
}

using platform::readAt;

// The change log open for reading and its size; a missing log is an empty one.
struct OpenLog {
  platform::FileDescriptor fd;
  off_t size = 0;
};

Result<OpenLog> openChangeLog(const Site& site) {
  const std::string path = site.changeLog();
  auto fd = platform::openToRead(path);
  if (!fd && fd.error().isNotFound()) return OpenLog{};
  if (!fd) return std::unexpected(fd.error());
  auto stamp = platform::statOpenFile(*fd, path);
  if (!stamp) return std::unexpected(stamp.error());
  return OpenLog{std::move(*fd), static_cast<off_t>(stamp->size)};
}

// Cuts a line that a crash left without its line break, so that the next line starts afresh.
// Runs under the appenders' lock; size is the log's size, and what is left of it on return.
Error cutTornTail(const platform::FileDescriptor& fd, const std::string& path, off_t& size) {
  if (size == 0) return Error();
  auto last = readAt(fd, static_cast<std::uint64_t>(size - 1), 1, path);
  if (!last) return last.error();
  if (*last == "\n") return Error();  // the usual case: the last line is whole
  off_t end = size;
  while (end > 0) {
    std::size_t count = static_cast<std::size_t>(std::min<off_t>(end, tailChunk));
    auto chunk = readAt(fd, static_cast<std::uint64_t>(end) - count, count, path);
    if (!chunk) return chunk.error();
    std::size_t lastBreak = chunk->rfind('\n');
    if (lastBreak != std::string::npos) {
      end -= static_cast<off_t>(count - lastBreak - 1);
      break;
    }
    end -= static_cast<off_t>(count);
  }
  if (end == size) return Error();
  if (Error err = platform::truncateFile(fd, static_cast<std::uint64_t>(end), path)) return err;
  size = end;
  return Error();
}

// The change log's line for revision of title.
std::string changeLine(const std::string& title, const Revision& revision, std::int64_t delta) {
  return revision.id + " " + title + " " + std::to_string(revision.bytes) + " " +
         FormatDelta(delta) + " " + FormatMark(revision.mark) + "\n";
}

// Appends lines (whole ones) to the change log in one write.
Error appendChanges(const Site& site, std::string_view lines) {
  const std::string path = site.changeLog();
  auto lock = platform::FileLock::acquire(path, appendLockOffset);
  if (!lock) return lock.error();
  auto stamp = platform::statOpenFile(lock->file(), path);
  if (!stamp) return stamp.error();
  off_t size = static_cast<off_t>(stamp->size);
  if (Error err = cutTornTail(lock->file(), path, size)) return err;
  return platform::writeAt(lock->file(), static_cast<std::uint64_t>(size), lines, path);
}

std::uint64_t titleHash(std::string_view title) {
  std::uint64_t hash = 0xcbf29ce484222325;  // FNV-1a
  for (char c : title) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3;
  return hash;
}

// Creates dir when missing; a new folder is made durable in its parent. It is the server's own,
// 0700 whatever the file-creation mask: a mask without the owner's write bit must not leave a
// folder that no save can write in.
Error ensureDir(const std::string& dir, const std::string& parent) {
  auto made = platform::makeFolder(dir);
  if (!made) return made.error();
  if (!*made) return Error();
  if (Error err = platform::setMode(dir, 0700)) return err;
  platform::syncPath(parent);
  return Error();
}

// The names of the folder's entries, or nothing when it does not exist.
Result<std::vector<std::string>> listDir(const std::string& dir) {
  auto names = platform::listFolder(dir);
  if (!names && names.error().isNotFound()) return std::vector<std::string>();
  return names;
}

// The revision ids in title's folder, newest first.
Result<std::vector<std::string>> revisionIds(const Site& site, const std::string& title) {
  auto names = listDir(pageHistoryDir(site, title));
  if (!names) return std::unexpected(names.error());
  std::vector<std::string> ids;
  for (std::string_view name : *names) {
    if (!name.ends_with(revisionSuffix)) continue;
    name.remove_suffix(revisionSuffix.size());
    if (IsRevisionId(name)) ids.emplace_back(name);
  }
  std::ranges::sort(ids, std::greater<>());
  return ids;
}

// data/.history/Title/newest, a symbolic link to the newest revision's file: saves read it
// instead of listing a folder that grows with every save. It is only a hint, made under the
// page's lock: when it is missing or names no revision, the folder's list decides.
std::string pointerPath(const Site& site, std::string_view title) {
  return pageHistoryDir(site, title) + "newest";
}

std::optional<Revision> pointedRevision(const Site& site, const std::string& title) {
  auto target = platform::readLink(pointerPath(site, title));
  if (!target || target->size() != idLength + revisionSuffix.size()) return {};
  auto revision = FindRevision(site, title, target->substr(0, idLength));
  if (!revision) return {};
  return std::move(*revision);
}

void pointTo(const Site& site, const std::string& title, const std::string& id) {
  const std::string pointer = pointerPath(site, title);
  static_cast<void>(platform::removeFile(pointer));
  static_cast<void>(platform::makeLink(id + std::string(revisionSuffix), pointer));
}

// Finishes the save of title that a crash cut off after its revision was recorded, and points
// the newest link at the newest revision again (a crash may have cut off its update).
void finishInterruptedSave(const Site& site, const std::string& title) {
  auto lock = history::LockPage(site, title);
  if (!lock) return;
  auto ids = revisionIds(site, title);
  if (!ids) return;
  if (ids->empty()) {
    // The first recording of a page's text (the hand edit kept before its first save, rename
    // or delete) cut off after its folder was made: kept now, as it would have been.
    if (auto stamp = platform::statFile(site.pageFile(title))) {
      if (history::KeepHandEdit(site, title, *stamp, std::nullopt)) history::Sync(site, title);
    }
    return;
  }
  if (auto pointed = pointedRevision(site, title); !pointed || pointed->id != ids->front())
    pointTo(site, title, ids->front());
  auto newest = LoadRevision(site, title, ids->front());
  if (!newest) return;
  auto page = platform::readFile(site.pageFile(title));
  if (markOf(site, title, ids->front()).kind == Kind::deleted) {
    // A delete records its revision before the page file goes: a file still holding the text
    // before is one the delete did not get to remove. Any other text is a hand edit.
    if (!page || ids->size() < 2) return;
    auto before = LoadRevision(site, title, (*ids)[1]);
    if (before && *before == *page) static_cast<void>(platform::removeFile(site.pageFile(title)));
    return;
  }
  if (page && *page == *newest) return;
  bool cutOff = false;
  if (!page) {
    cutOff = page.error().isNotFound() && ids->size() == 1;
  } else if (ids->size() > 1) {
    auto before = LoadRevision(site, title, (*ids)[1]);
    cutOff = before && *before == *page;
  }
  // Anything else is a hand edit: the next save records it.
  if (cutOff) static_cast<void>(platform::replaceFile(site.dataDir(), title + ".txt", *newest));
}

}  // namespace

std::string NewRevisionId(Time t) { return makeId(t); }

std::optional<Time> RevisionIdTime(std::string_view id) { return timeOfId(id); }

bool IsRevisionId(std::string_view id) {
  if (id.size() != idLength) return false;
  for (std::size_t i = 0; i < idLength; ++i) {
    char c = id[i];
    bool fits = i == 8    ? c == 'T'
                : i == 15 ? c == '.'
                : i == 25 ? c == 'Z'
                : i == 26 ? c == '-'
                : i > 26  ? platform::asciiIsLowerHexDigit(c)
                          : asciiIsDigit(c);
    if (!fits) return false;
  }
  return true;
}

// Written out by hand, as a page list formats one time per page and the C library's calendar
// and formatting cost more than the rest of a row.
std::string FormatTime(Time t) {
  using namespace std::chrono;
  auto since = duration_cast<nanoseconds>(t.time_since_epoch());
  auto day = floor<days>(since);
  year_month_day date{sys_days(day)};
  hh_mm_ss clock(since - day);
  std::string text;
  auto put = [&text](long long value, int width) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text.append(std::max(0, width - static_cast<int>(end - digits)), '0').append(digits, end);
  };
  put(static_cast<int>(date.year()), 4);
  text += '-';
  put(static_cast<unsigned>(date.month()), 2);
  text += '-';
  put(static_cast<unsigned>(date.day()), 2);
  text += 'T';
  put(clock.hours().count(), 2);
  text += ':';
  put(clock.minutes().count(), 2);
  text += ':';
  put(clock.seconds().count(), 2);
  text += '.';
  put(clock.subseconds().count(), 9);
  text += 'Z';
  return text;
}

Result<std::vector<Revision>> History(const Site& site, const std::string& title) {
  auto ids = revisionIds(site, title);
  if (!ids) return std::unexpected(ids.error());
  std::vector<Revision> revisions;
  revisions.reserve(ids->size());
  for (const std::string& id : *ids) {
    if (auto revision = FindRevision(site, title, id)) revisions.push_back(std::move(*revision));
  }
  return revisions;
}

Result<std::string> LoadRevision(const Site& site, const std::string& title,
                                 const std::string& id) {
  if (!IsTitle(title) || !IsRevisionId(id))
    return std::unexpected(Error::notFound("no revision " + id + " of " + title));
  return platform::readFile(history::RevisionPath(site, title, id));
}

Result<Revision> FindRevision(const Site& site, const std::string& title, const std::string& id) {
  if (!IsTitle(title) || !IsRevisionId(id))
    return std::unexpected(Error::notFound("no revision " + id + " of " + title));
  auto stamp = platform::statFile(history::RevisionPath(site, title, id));
  if (!stamp) return std::unexpected(stamp.error());
  auto time = timeOfId(id);
  if (!time) return std::unexpected(Error::notFound("no revision " + id + " of " + title));
  return Revision{id, *time, static_cast<std::uint64_t>(stamp->size), markOf(site, title, id)};
}

Result<std::vector<Change>> RecentChanges(const Site& site, std::size_t limit) {
  auto log = openChangeLog(site);
  if (!log) return std::unexpected(log.error());
  const std::string path = site.changeLog();
  std::vector<Change> changes;
  off_t end = log->size;  // the log before end is still to be read
  std::string carry;      // the start of a line that begins before end
  while (end > 0 && changes.size() < limit) {
    std::size_t count = static_cast<std::size_t>(std::min<off_t>(end, tailChunk));
    auto chunk = readAt(log->fd, static_cast<std::uint64_t>(end) - count, count, path);
    if (!chunk) return std::unexpected(chunk.error());
    end -= static_cast<off_t>(count);
    std::string text = std::move(*chunk) + carry;
    // The chunk's first line may begin further back, unless the chunk starts the log.
    std::size_t from = 0;
    if (end > 0) {
      std::size_t firstBreak = text.find('\n');
      from = firstBreak == std::string::npos ? text.size() : firstBreak + 1;
    }
    carry = text.substr(0, from);
    // Whole lines only: a last one without its line break is torn, or still being written.
    std::vector<std::string_view> lines;
    for (std::size_t start = from, lineBreak;
         (lineBreak = text.find('\n', start)) != std::string::npos; start = lineBreak + 1)
      lines.push_back(std::string_view(text).substr(start, lineBreak - start));
    for (auto line = lines.rbegin(); line != lines.rend() && changes.size() < limit; ++line) {
      auto change = parseChange(*line);
      if (change && stillRecorded(site, *change)) changes.push_back(std::move(*change));
    }
  }
  return changes;
}

platform::FileStamp ChangeLogStamp(const Site& site) {
  return platform::statFileOften(site.changeLog()).value_or(platform::FileStamp{});
}

Result<ChangeBatch> ChangesSince(const Site& site, const std::string& position) {
  auto log = openChangeLog(site);
  if (!log) return std::unexpected(log.error());
  off_t from = 0;
  if (!position.empty() && position.size() < 19 && std::ranges::all_of(position, asciiIsDigit))
    from = static_cast<off_t>(std::stoll(position));
  if (from > log->size) from = 0;  // not this log's position
  auto text = readAt(log->fd, static_cast<std::uint64_t>(from),
                     static_cast<std::size_t>(log->size - from), site.changeLog());
  if (!text) return std::unexpected(text.error());
  ChangeBatch batch;
  std::size_t start = 0;
  for (std::size_t lineBreak; (lineBreak = text->find('\n', start)) != std::string::npos;
       start = lineBreak + 1) {
    auto change = parseChange(std::string_view(*text).substr(start, lineBreak - start));
    if (change) batch.changes.push_back(std::move(*change));
  }
  batch.position = std::to_string(from + static_cast<off_t>(start));
  return batch;
}

void TidyHistory(const Site& site, std::chrono::seconds age) {
  auto names = listDir(site.historyDir());
  if (!names) return;
  for (const std::string& name : *names) {
    if (!IsTitle(name)) continue;
    platform::removeOldTemporaryFiles(pageHistoryDir(site, name), age);
    finishInterruptedSave(site, name);
  }
}

namespace history {

std::string PageFolder(const Site& site, std::string_view title) {
  return site.historyDir() + std::string(title) + "/";
}

std::string RevisionPath(const Site& site, std::string_view title, std::string_view id) {
  return pageHistoryDir(site, title) + std::string(id) + std::string(revisionSuffix);
}

Error EnsureFolder(const Site& site) {
  return ensureDir(FolderName(site.historyDir()), FolderName(site.dataDir()));
}

Result<platform::FileLock> LockPage(const Site& site, const std::string& title) {
  const std::uint64_t offset = 1 + titleHash(title) % pageLockSpan;
  // The folder is made on the first save only: tried first, it costs the others nothing.
  auto lock = platform::FileLock::acquire(site.changeLog(), offset);
  if (lock || !lock.error().isNotFound()) return lock;
  if (Error err = EnsureFolder(site)) return std::unexpected(err);
  return platform::FileLock::acquire(site.changeLog(), offset);
}

Result<std::vector<platform::FileLock>> LockPages(const Site& site, const std::string& a,
                                                  const std::string& b) {
  if (Error err = EnsureFolder(site)) return std::unexpected(err);
  std::uint64_t first = 1 + titleHash(a) % pageLockSpan;
  std::uint64_t second = 1 + titleHash(b) % pageLockSpan;
  if (second < first) std::swap(first, second);
  std::vector<platform::FileLock> locks;
  for (std::uint64_t offset : {first, second}) {
    if (!locks.empty() && offset == first) break;  // the same byte: one lock holds both
    auto lock = platform::FileLock::acquire(site.changeLog(), offset);
    if (!lock) return std::unexpected(lock.error());
    locks.push_back(std::move(*lock));
  }
  return locks;
}

Result<std::optional<Revision>> KeepHandEdit(const Site& site, const std::string& title,
                                             const platform::FileStamp& stamp,
                                             std::optional<Revision> newest) {
  const std::string file = site.pageFile(title);
  if (newest && newest->bytes == static_cast<std::uint64_t>(stamp.size) &&
      platform::sameContents(file, RevisionPath(site, title, newest->id)))
    return newest;
  auto current = platform::readFile(file);
  if (!current) return std::unexpected(current.error());
  Time modified =
      Time(std::chrono::duration_cast<Time::duration>(std::chrono::nanoseconds(stamp.modified)));
  auto handEdit = Prepare(site, title, *current);
  if (!handEdit) return std::unexpected(handEdit.error());
  auto kept = Record(site, title, *handEdit, current->size(), modified, newest,
                     Mark{Kind::handEdit, {}, {}});
  if (!kept) return std::unexpected(kept.error());
  return std::optional<Revision>(std::move(*kept));
}

Result<std::optional<Revision>> Newest(const Site& site, const std::string& title) {
  if (auto pointed = pointedRevision(site, title))
    return std::optional<Revision>(std::move(*pointed));
  auto ids = revisionIds(site, title);
  if (!ids) return std::unexpected(ids.error());
  for (const std::string& id : *ids) {
    if (auto revision = FindRevision(site, title, id)) return std::optional<Revision>(*revision);
  }
  return std::optional<Revision>();
}

Result<platform::PendingFile> Prepare(const Site& site, const std::string& title,
                                      std::string_view text,
                                      const platform::ReplaceOptions& options) {
  const std::string dir = pageHistoryDir(site, title);
  // "new.txt" is no revision id: the file is a revision only once Record names it. No file
  // ever has that name, so there is none to lend its mode.
  platform::ReplaceOptions fresh = options;
  fresh.replaces = platform::Replaces::nothing;
  auto pending = platform::prepareFile(dir, "new.txt", text, fresh);
  if (pending || !pending.error().isNotFound()) return pending;
  // The folders are made on a page's first save only: tried first, they cost the others nothing.
  if (Error err = EnsureFolder(site)) return std::unexpected(err);
  if (Error err = ensureDir(dir, site.historyDir())) return std::unexpected(err);
  return platform::prepareFile(dir, "new.txt", text, fresh);
}

RecordBatch::RecordBatch(const Site& site, std::string title)
    : site_(site), title_(std::move(title)) {}

Revision RecordBatch::add(platform::PendingFile& text, std::uint64_t size, Time at,
                          const std::optional<Revision>& newest, const Mark& mark) {
  if (newest && at <= newest->time) at = newest->time + nanoseconds(1);
  Revision revision{makeId(at), at, size, mark};
  const auto delta =
      static_cast<std::int64_t>(size) - static_cast<std::int64_t>(newest ? newest->bytes : 0);
  lines_ += changeLine(title_, revision, delta);
  planned_.push_back({revision, &text});
  return revision;
}

Error RecordBatch::log() {
  // Logged before their files are named: a start-up may make any revision file the page, so
  // none may be missing from the log. A line whose file never came is skipped by the lists, and
  // so is a note without its revision.
  if (lines_.empty()) return Error();
  Error err = appendChanges(site_, lines_);
  lines_.clear();
  return err;
}

Result<Revision> RecordBatch::nameNext() {
  if (named_ == planned_.size()) return std::unexpected(Error("no revision left to name"));
  const Planned& next = planned_[named_++];
  // The newest link goes until the batch ends: while it is missing, the folder's list decides.
  if (named_ == 1) static_cast<void>(platform::removeFile(pointerPath(site_, title_)));
  const Revision& revision = next.revision;
  if (revision.mark.kind != Kind::saved) {
    if (Error err = platform::replaceFile(PageFolder(site_, title_), revision.id + ".kind",
                                          FormatMark(revision.mark) + "\n"))
      return std::unexpected(err);
  }
  if (Error err = next.text->install(RevisionPath(site_, title_, revision.id)))
    return std::unexpected(err);
  return revision;
}

void RecordBatch::finish(const std::optional<Revision>& newest) {
  if (named_ == 0 || !newest) return;
  static_cast<void>(
      platform::makeLink(newest->id + std::string(revisionSuffix), pointerPath(site_, title_)));
}

Result<Revision> Record(const Site& site, const std::string& title, platform::PendingFile& text,
                        std::uint64_t size, Time at, const std::optional<Revision>& newest,
                        const Mark& mark) {
  RecordBatch batch(site, title);
  batch.add(text, size, at, newest, mark);
  if (Error err = batch.log()) return std::unexpected(err);
  auto named = batch.nameNext();
  if (named) batch.finish(*named);
  return named;
}

void Sync(const Site& site, const std::string& title) {
  platform::syncPath(pageHistoryDir(site, title));
  platform::syncPath(site.changeLog());
}

void Unrecord(const Site& site, const std::string& title, const Revision& revision) {
  static_cast<void>(
      platform::removeFile(pointerPath(site, title)));  // the lists find the newest again
  static_cast<void>(platform::removeFile(history::RevisionPath(site, title, revision.id)));
  static_cast<void>(platform::removeFile(notePath(site, title, revision.id)));
}

}  // namespace history
}  // namespace model
