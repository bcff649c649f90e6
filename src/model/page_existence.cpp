#include "model/page_existence.h"

#include <chrono>
#include <unordered_map>

#include "model/page_list.h"
#include "model/redirects.h"
#include "platform/fs/file_stamp.h"
#include "platform/fs/watched_stamps.h"

namespace model {
namespace {

// Any page file created, renamed or removed sets the folder's times to the time of the change:
// while they have not rested (platform::restedBefore), what is found there is not kept.
constexpr std::size_t maxKept = 4096;

struct Known {
  platform::FileStamp folder;
  std::unordered_map<std::string, bool> pages;
};

Known& known() {
  thread_local Known k;
  return k;
}

}  // namespace

// A title renamed away still leads to its page.
bool PageExistence::linkable(const std::string& title) const {
  if (PageExists(site_, title)) return true;
  auto target = RedirectTarget(site_, title);
  return target && PageExists(site_, *target);
}

bool PageExistence::operator()(const std::string& title) {
  Known& k = known();
  if (!looked_) {
    looked_ = true;
    if (auto stamp = platform::statFileOften(FolderName(site_.dataDir()))) {
      platform::FileStamp now = *stamp;
      trusted_ = platform::restedBefore(now, std::chrono::system_clock::now());
      if (now != k.folder || !trusted_ || k.pages.size() >= maxKept) k.pages.clear();
      k.folder = now;
    }
  }
  if (!trusted_) {
    auto [at, added] = found_.try_emplace(title, false);
    if (added) at->second = linkable(title);
    return at->second;
  }
  auto [at, added] = k.pages.try_emplace(title, false);
  if (added) at->second = linkable(title);
  return at->second;
}

}  // namespace model
