/*
 * Stores each redirect as a small file, named after the old title and holding the new one.
 * RedirectOf reads a single step, and RedirectTarget follows the steps to a page. A file that
 * can't be read or holds no title counts as no redirect.
 */
#include "model/redirects.h"

#include <set>

#include "model/title.h"
#include "platform/fs/file.h"
#include "platform/fs/folder.h"
#include "platform/fs/path.h"
#include "platform/fs/replace_file.h"

namespace model {

using platform::Error;
using platform::Result;

namespace {

// A chain longer than this is taken for a loop.
constexpr int maxSteps = 8;

}  // namespace

std::optional<std::string> RedirectOf(const Site& site, const std::string& title) {
  if (!IsTitle(title)) return std::nullopt;
  auto text = platform::readFile(site.redirectsDir() + title);
  if (!text) return std::nullopt;
  std::string_view to = *text;
  while (to.ends_with('\n') || to.ends_with('\r') || to.ends_with(' ')) to.remove_suffix(1);
  // A title that leads to itself is dropped here, so callers never see a loop of one.
  if (!IsTitle(to) || to == title) return std::nullopt;
  return std::string(to);
}

std::optional<std::string> RedirectTarget(const Site& site, const std::string& title) {
  std::set<std::string> seen{title};
  std::optional<std::string> at = RedirectOf(site, title);
  for (int step = 0; at && step < maxSteps; ++step) {
    if (platform::pathExists(site.pageFile(*at))) return at;
    auto next = RedirectOf(site, *at);
    if (!next) return at;  // a deleted page, or one not written yet: its own answer
    // With A to B and B to A, the walk stands at B, finds A already in seen and gives up. The
    // limit on steps also ends long chains without a loop: the eighth title is still looked at, a
    // ninth is not.
    if (!seen.insert(*at).second || seen.contains(*next)) return std::nullopt;
    at = std::move(next);
  }
  return std::nullopt;
}

Result<std::vector<std::pair<std::string, std::string>>> ListRedirects(const Site& site) {
  std::vector<std::pair<std::string, std::string>> redirects;
  auto names = platform::listFolder(site.redirectsDir());
  if (!names && names.error().isNotFound()) return redirects;
  if (!names) return std::unexpected(names.error());
  for (const std::string& name : *names) {
    // RedirectOf also checks the name, so stray files in the folder are skipped.
    if (auto to = RedirectOf(site, name)) redirects.emplace_back(name, std::move(*to));
  }
  return redirects;
}

Error WriteRedirect(const Site& site, const std::string& from, const std::string& to) {
  auto made = platform::makeFolder(site.redirectsDir());
  if (!made) return made.error();
  // A newly made folder is itself an entry in the data folder, which has to be synced for it to
  // survive a crash.
  if (*made) platform::syncPath(site.dataDir());
  return platform::replaceFile(site.redirectsDir(), from, to + "\n");
}

Error RemoveRedirect(const Site& site, const std::string& from) {
  Error err = platform::removeFile(site.redirectsDir() + from);
  if (err.isNotFound()) return Error();
  if (err) return err;
  platform::syncPath(site.redirectsDir());
  return Error();
}

}  // namespace model
