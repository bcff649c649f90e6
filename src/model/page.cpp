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
  auto lock = history::LockPage(p.title);
  if (!lock) return std::unexpected(lock.error());
  const std::string file = pageFile(p.title);
  struct stat st {};
  bool exists = ::stat(file.c_str(), &st) == 0;
  auto current = platform::readFile(file);
  if (!current && !current.error().isNotFound()) return std::unexpected(current.error());
  auto newest = history::Newest(p.title);
  if (!newest) return std::unexpected(newest.error());
  std::string newestId = *newest ? (*newest)->id : std::string(noRevision);

  if (current && *current == p.body) return SaveOutcome{false, newestId};
  if (base && *base != newestId) return SaveOutcome{true, newestId};
  if (current && !isRecorded(p.title, *current, *newest)) {
    Time modified = exists ? Time(std::chrono::seconds(st.st_mtim.tv_sec) +
                                  std::chrono::nanoseconds(st.st_mtim.tv_nsec))
                           : std::chrono::system_clock::now();
    auto kept = history::Record(p.title, *current, modified, *newest);
    if (!kept) return std::unexpected(kept.error());
    *newest = std::move(*kept);
  }
  auto saved = history::Record(p.title, p.body, std::chrono::system_clock::now(), *newest);
  if (!saved) return std::unexpected(saved.error());
  if (Error err = platform::replaceFile(std::string(dataDir), pageName(p.title), p.body)) {
    history::Unrecord(p.title, *saved);
    return std::unexpected(err);
  }
  return SaveOutcome{false, saved->id};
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
