#include "model/page_life.h"

#include "model/history.h"
#include "model/history_store.h"
#include "model/redirects.h"
#include "model/relink.h"
#include "model/title.h"
#include "platform/fs/file.h"
#include "platform/fs/file_stamp.h"
#include "platform/fs/folder.h"
#include "platform/fs/path.h"
#include "platform/fs/replace_file.h"

namespace model {
namespace {

using platform::Error;
using platform::Result;

// A rename under way: "data/.history/Title/moving" holds "From To". Written in from's folder
// before the folder takes its new name; gone once the rename is finished.
constexpr std::string_view movingName = "moving";

// Link updates read a page again at most this often when it keeps changing under them.
constexpr int relinkAttempts = 3;

std::string movingPath(const Site& site, std::string_view title) {
  return history::PageFolder(site, title) + std::string(movingName);
}

// The titles of a rename under way in title's folder, if one is.
std::optional<std::pair<std::string, std::string>> movingIn(const Site& site,
                                                            const std::string& title) {
  auto text = platform::readFile(movingPath(site, title));
  if (!text) return std::nullopt;
  std::string_view line = *text;
  if (line.ends_with('\n')) line.remove_suffix(1);
  std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::string from(line.substr(0, space));
  std::string to(line.substr(space + 1));
  if (!IsTitle(from) || !IsTitle(to)) return std::nullopt;
  return std::pair{from, to};
}

// title's newest revision; nothing when it has none, or it can't be read.
std::optional<Revision> newestOf(const Site& site, const std::string& title) {
  auto newest = history::Newest(site, title);
  if (!newest) return std::nullopt;
  return std::move(*newest);
}

// Records title's deletion: a revision without text, marked deleted. Under title's lock.
Result<Revision> recordDeletion(const Site& site, const std::string& title,
                                const std::optional<Revision>& newest) {
  auto empty = history::Prepare(site, title, "");
  if (!empty) return std::unexpected(empty.error());
  auto deleted = history::Record(site, title, *empty, 0, std::chrono::system_clock::now(), newest,
                                 Mark{Kind::deleted, {}, {}});
  if (!deleted) return std::unexpected(deleted.error());
  history::Sync(site, title);
  return deleted;
}

// Everything a rename does once from's history has moved to to's folder; each step is done
// again harmlessly when a crash cut it off. Under both pages' locks.
Error finishRename(const Site& site, const std::string& from, const std::string& to) {
  const std::string fromFile = site.pageFile(from);
  const std::string toFile = site.pageFile(to);
  if (platform::pathExists(fromFile) && !platform::pathExists(toFile)) {
    if (Error err = platform::renameFile(fromFile, toFile)) return err;
    platform::syncPath(site.dataDir());
  }
  // Chains collapse: whatever led to from leads to to; to itself is a page again.
  if (Error err = WriteRedirect(site, from, to)) return err;
  auto redirects = ListRedirects(site);
  if (!redirects) return redirects.error();
  for (const auto& [source, target] : *redirects) {
    if (target != from || source == to) continue;
    if (Error err = WriteRedirect(site, source, to)) return err;
  }
  if (Error err = RemoveRedirect(site, to)) return err;
  const Mark renamed{Kind::renamed, from, to};
  auto newest = history::Newest(site, to);
  if (!newest) return newest.error();
  const std::optional<Revision>& latest = *newest;
  if (!latest || latest->mark != renamed) {
    auto text = platform::readFile(toFile);
    if (!text) return text.error();
    auto pending = history::Prepare(site, to, *text);
    if (!pending) return pending.error();
    auto recorded = history::Record(site, to, *pending, text->size(),
                                    std::chrono::system_clock::now(), *newest, renamed);
    if (!recorded) return recorded.error();
  }
  history::Sync(site, to);
  Error gone = platform::removeFile(movingPath(site, to));
  if (gone && !gone.isNotFound()) return gone;
  platform::syncPath(history::PageFolder(site, to));
  return Error();
}

// Whether anything at to keeps it from taking a page renamed from from.
bool taken(const Site& site, const std::string& from, const std::string& to) {
  if (platform::pathExists(site.pageFile(to)) ||
      platform::pathExists(FolderName(history::PageFolder(site, to))))
    return true;
  auto redirect = RedirectOf(site, to);
  return redirect && *redirect != from;
}

}  // namespace

Result<std::optional<RenameRefusal>> RenamePage(const Site& site, const std::string& from,
                                                const std::string& to) {
  if (from == to) return RenameRefusal::same;
  auto locks = history::LockPages(site, from, to);
  if (!locks) return std::unexpected(locks.error());
  auto stamp = platform::statFile(site.pageFile(from));
  if (!stamp && stamp.error().isNotFound()) return RenameRefusal::missing;
  if (!stamp) return std::unexpected(stamp.error());
  if (taken(site, from, to)) return RenameRefusal::exists;
  auto newest = history::Newest(site, from);
  if (!newest) return std::unexpected(newest.error());
  // The text moves as a revision: bytes no save recorded are kept under the old title first.
  auto kept = history::KeepHandEdit(site, from, *stamp, std::move(*newest));
  if (!kept) return std::unexpected(kept.error());
  history::Sync(site, from);
  if (Error err = platform::replaceFile(history::PageFolder(site, from), movingName,
                                        from + " " + to + "\n"))
    return std::unexpected(err);
  // The one step that makes the rename: before it nothing has moved, after it the start-up
  // finishes what a crash left.
  if (Error err = platform::renameFile(FolderName(history::PageFolder(site, from)),
                                       FolderName(history::PageFolder(site, to))))
    return std::unexpected(err);
  platform::syncPath(site.historyDir());
  if (Error err = finishRename(site, from, to)) return std::unexpected(err);
  return std::nullopt;
}

Result<std::vector<std::string>> UpdateLinks(PageStore& pages, const std::string& from,
                                             const std::string& to,
                                             const std::vector<std::string>& linking,
                                             bool markdown) {
  const Site& site = pages.site();
  std::vector<std::string> changed;
  for (const std::string& title : linking) {
    for (int attempt = 0; attempt < relinkAttempts; ++attempt) {
      auto base = EditBase(site, title);
      if (!base) return std::unexpected(base.error());
      auto page = LoadPage(site, title);
      if (!page && page.error().isNotFound()) break;
      if (!page) return std::unexpected(page.error());
      std::string text = RelinkText(page->body, from, to, markdown);
      if (text == page->body) break;
      auto saved =
          pages.Save(NewPage(title, std::move(text)), *base, Mark{Kind::renamed, from, to});
      if (!saved) return std::unexpected(saved.error());
      if (saved->conflict) continue;
      changed.push_back(title);
      break;
    }
  }
  return changed;
}

Result<bool> DeletePage(const Site& site, const std::string& title) {
  auto lock = history::LockPage(site, title);
  if (!lock) return std::unexpected(lock.error());
  auto stamp = platform::statFile(site.pageFile(title));
  if (!stamp && stamp.error().isNotFound()) return false;
  if (!stamp) return std::unexpected(stamp.error());
  auto newest = history::Newest(site, title);
  if (!newest) return std::unexpected(newest.error());
  auto kept = history::KeepHandEdit(site, title, *stamp, std::move(*newest));
  if (!kept) return std::unexpected(kept.error());
  // Recorded and synced before the file goes: a crash in between leaves a file the start-up
  // removes (see TidyHistory).
  auto deleted = recordDeletion(site, title, *kept);
  if (!deleted) return std::unexpected(deleted.error());
  if (Error err = platform::removeFile(site.pageFile(title)); err && !err.isNotFound())
    return std::unexpected(err);
  platform::syncPath(site.dataDir());
  return true;
}

std::optional<Revision> Deletion(const Site& site, const std::string& title) {
  if (!IsTitle(title) || platform::pathExists(site.pageFile(title))) return std::nullopt;
  std::optional<Revision> latest = newestOf(site, title);
  if (!latest || latest->mark.kind != Kind::deleted) return std::nullopt;
  return latest;
}

void RecordRemovedPages(const Site& site, const std::vector<std::string>& titles) {
  for (const std::string& title : titles) {
    if (!IsTitle(title) || platform::pathExists(site.pageFile(title))) continue;
    auto lock = history::LockPage(site, title);
    if (!lock || platform::pathExists(site.pageFile(title))) continue;
    // A folder with a rename under way is the rename's to finish.
    if (platform::pathExists(movingPath(site, title))) continue;
    std::optional<Revision> latest = newestOf(site, title);
    if (!latest || latest->mark.kind == Kind::deleted) continue;
    static_cast<void>(recordDeletion(site, title, latest));
  }
}

void FinishPageLives(const Site& site) {
  auto names = platform::listFolder(site.historyDir());
  if (!names) return;
  std::vector<std::string> titles;
  for (const std::string& name : *names) {
    if (!IsTitle(name)) continue;
    auto moving = movingIn(site, name);
    if (!moving) {
      titles.push_back(name);
      continue;
    }
    const auto& [from, to] = *moving;
    auto locks = history::LockPages(site, from, to);
    if (!locks) continue;
    if (name == to) {
      static_cast<void>(finishRename(site, from, to));
    } else if (name == from) {
      // Cut off before the folder moved: nothing else had changed.
      static_cast<void>(platform::removeFile(movingPath(site, from)));
      titles.push_back(name);
    }
  }
  RecordRemovedPages(site, titles);
}

}  // namespace model
