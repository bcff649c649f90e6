#include "model/page.h"

#include <sys/stat.h>

#include "model/history_store.h"
#include "platform/file.h"
#include "platform/replace_file.h"

namespace model {
namespace {

using platform::Error;
using platform::Result;

constexpr std::string_view dataDir = "data/";

std::string pageName(const std::string& title) { return title + ".txt"; }
std::string pageFile(const std::string& title) { return std::string(dataDir) + pageName(title); }

// True when text is the newest revision's: the page file holds nothing unrecorded.
bool isRecorded(const std::string& title, const std::string& text,
                const std::optional<Revision>& newest) {
  if (!newest || newest->bytes != text.size()) return false;
  auto recorded = LoadRevision(title, newest->id);
  return recorded && *recorded == text;
}

// A save's text, written and synced as the revision and as the page file to be.
struct PreparedSave {
  std::optional<platform::PendingFile> revision;
  std::optional<platform::PendingFile> page;
};

Error prepare(const Page& p, PreparedSave& prepared) {
  if (Error err = history::EnsureFolder()) return err;
  auto revision = history::Prepare(p.title, p.body);
  if (!revision) return revision.error();
  auto page = platform::prepareFile(std::string(dataDir), pageName(p.title), p.body);
  if (!page) return page.error();
  prepared.revision = std::move(*revision);
  prepared.page = std::move(*page);
  return Error();
}

// The part of a save that runs under the page's lock: compares, records and renames. Sets wrote
// when it renamed anything, which is durable only once synced.
Result<SaveOutcome> replaceLocked(const Page& p, const std::optional<std::string>& base,
                                  PreparedSave& prepared, bool& wrote) {
  auto lock = history::LockPage(p.title);
  if (!lock) return std::unexpected(lock.error());
  const std::string file = pageFile(p.title);
  struct stat st{};
  bool exists = ::stat(file.c_str(), &st) == 0;
  auto current = platform::readFile(file);
  if (!current && !current.error().isNotFound()) return std::unexpected(current.error());
  auto newest = history::Newest(p.title);
  if (!newest) return std::unexpected(newest.error());
  std::string newestId = *newest ? (*newest)->id : std::string(noRevision);

  if (current && *current == p.body) return SaveOutcome{false, newestId};
  if (base && *base != newestId) return SaveOutcome{true, newestId};
  // The page changed since it was seen holding this text: prepare now, under the lock.
  if (!prepared.revision) {
    if (Error err = prepare(p, prepared)) return std::unexpected(err);
  }
  if (current && !isRecorded(p.title, *current, *newest)) {
    Time modified = exists ? Time(std::chrono::seconds(st.st_mtim.tv_sec) +
                                  std::chrono::nanoseconds(st.st_mtim.tv_nsec))
                           : std::chrono::system_clock::now();
    auto handEdit = history::Prepare(p.title, *current);
    if (!handEdit) return std::unexpected(handEdit.error());
    auto kept = history::Record(p.title, *handEdit, current->size(), modified, *newest);
    if (!kept) return std::unexpected(kept.error());
    wrote = true;
    *newest = std::move(*kept);
  }
  auto saved = history::Record(p.title, *prepared.revision, p.body.size(),
                               std::chrono::system_clock::now(), *newest);
  if (!saved) return std::unexpected(saved.error());
  wrote = true;
  if (Error err = prepared.page->install()) {
    history::Unrecord(p.title, *saved);
    return std::unexpected(err);
  }
  return SaveOutcome{false, saved->id};
}

}  // namespace

Page NewPage(std::string title, std::string body) {
  return Page{std::move(title), std::move(body)};
}

Result<Page> LoadPage(const std::string& title) {
  auto body = platform::readFile(pageFile(title));
  if (!body) return std::unexpected(body.error());
  return Page{title, std::move(*body)};
}

Result<SaveOutcome> Save(const Page& p, const std::optional<std::string>& base) {
  // The text is written and synced before the page's lock is taken, so that saves of one page
  // overlap on the disk and take turns only for the renames. A save of the text already there
  // (seen without the lock, and checked again under it) needs none of that.
  PreparedSave prepared;
  if (auto seen = platform::readFile(pageFile(p.title)); !seen || *seen != p.body) {
    if (Error err = prepare(p, prepared)) return std::unexpected(err);
  }
  bool wrote = false;
  auto outcome = replaceLocked(p, base, prepared, wrote);
  if (wrote) {
    history::Sync(p.title);
    platform::syncPath(std::string(dataDir));
  }
  return outcome;
}

Error Save(const Page& p) {
  auto outcome = Save(p, std::nullopt);
  return outcome ? Error() : outcome.error();
}

Result<std::string> EditBase(const std::string& title) {
  auto newest = history::Newest(title);
  if (!newest) return std::unexpected(newest.error());
  return *newest ? (*newest)->id : std::string(noRevision);
}

void RemoveStaleTemporaryFiles(std::chrono::seconds age) {
  platform::removeStaleTemporaryFiles(std::string(dataDir), age);
  TidyHistory(age);
}

}  // namespace model
