#include "model/page_existence.h"

#include <sys/stat.h>

#include <chrono>
#include <unordered_map>

#include "model/page_list.h"

namespace model {
namespace {

// Any page file created, renamed or removed sets the folder's modification time to the time of
// the change. A folder changed within the last second may change again within the same tick of
// the file system's clock and keep its time: what is found there then is not kept.
constexpr auto settled = std::chrono::seconds(1);
constexpr std::size_t maxKept = 4096;

struct Folder {
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified{}, changed{};

  bool operator==(const Folder& o) const {
    return device == o.device && inode == o.inode && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
           changed.tv_nsec == o.changed.tv_nsec;
  }
};

struct Known {
  Folder folder;
  std::unordered_map<std::string, bool> pages;
};

Known& known() {
  thread_local Known k;
  return k;
}

bool settledAt(const timespec& t, std::chrono::system_clock::time_point now) {
  auto at = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
  return at + settled <= now;
}

}  // namespace

bool PageExistence::operator()(const std::string& title) {
  Known& k = known();
  if (!looked_) {
    looked_ = true;
    struct stat st{};
    if (::stat("data", &st) == 0) {
      Folder now{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim};
      auto clock = std::chrono::system_clock::now();
      trusted_ = settledAt(now.modified, clock);
      if (!(now == k.folder) || !trusted_ || k.pages.size() >= maxKept) k.pages.clear();
      k.folder = now;
    }
  }
  if (!trusted_) return PageExists(title);
  auto [at, added] = k.pages.try_emplace(title, false);
  if (added) at->second = PageExists(title);
  return at->second;
}

}  // namespace model
