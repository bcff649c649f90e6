// Answers kept for as long as the index holds the same pages: a search asked again, or the page
// list shown again, costs a look-up here instead of the engine's work. An answer is kept under
// its question and the index's version (IndexState::version), and is found only while that
// version is current, so no answer outlives a change the index took in. Bounded: at most a few
// answers and a cap of bytes, the oldest dropped first. While one thread makes an answer, the
// others that ask the same wait for it instead of making it too: after a change, the many
// requests that find no answer at once cost one answer's work, not one each.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/mutex.h"

namespace model::page_index {

template <typename Value>
class Memo {
 public:
  Memo(std::size_t maxEntries, std::size_t maxBytes)
      : maxEntries_(maxEntries), maxBytes_(maxBytes) {}

  // An answer made, and about how many bytes it holds.
  struct Made {
    std::shared_ptr<const Value> value;
    std::size_t bytes = 0;
  };

  // The answer kept for key at version; nothing when there is none.
  std::shared_ptr<const Value> find(std::string_view key, std::string_view version)
      EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    return found(key, version);
  }

  // The answer kept for key at version, or else the one make() (a platform::Result<Made>)
  // makes, kept; or make's error. Waits for another thread making the same answer, and makes it
  // itself when that one failed.
  template <typename Make>
  platform::Result<std::shared_ptr<const Value>> findOrMake(const std::string& key,
                                                            const std::string& version, Make make)
      EXCLUDES(mutex_) {
    {
      platform::MutexLock lock(mutex_);
      for (;;) {
        if (auto kept = found(key, version)) return kept;
        if (!isMaking(key, version)) break;
        made_.wait(mutex_);
      }
      making_.emplace_back(key, version);
    }
    platform::Result<Made> made = make();
    platform::MutexLock lock(mutex_);
    std::erase(making_, std::pair(key, version));
    made_.notifyAll();
    if (!made) return std::unexpected(made.error());
    keepHeld(key, version, made->value, made->bytes);
    return std::move(made->value);
  }

  // Keeps value, of about bytes, for key at version; drops every answer of another version and
  // then the oldest until the table is within its bounds. A value larger than the cap is not
  // kept.
  void keep(std::string key, std::string version, std::shared_ptr<const Value> value,
            std::size_t bytes) EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    keepHeld(std::move(key), std::move(version), std::move(value), bytes);
  }

  // The bytes the kept answers hold, as keep counted them.
  std::size_t bytes() const EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    return bytes_;
  }

 private:
  struct Entry {
    std::string key, version;
    std::shared_ptr<const Value> value;
    std::size_t bytes;
  };

  std::shared_ptr<const Value> found(std::string_view key, std::string_view version) const
      REQUIRES(mutex_) {
    for (const Entry& e : entries_)
      if (e.key == key && e.version == version) return e.value;
    return nullptr;
  }

  bool isMaking(const std::string& key, const std::string& version) const REQUIRES(mutex_) {
    return std::ranges::find(making_, std::pair(key, version)) != making_.end();
  }

  void keepHeld(std::string key, std::string version, std::shared_ptr<const Value> value,
                std::size_t bytes) REQUIRES(mutex_) {
    bytes += key.size() + version.size();
    if (bytes > maxBytes_ || maxEntries_ == 0) return;
    for (auto e = entries_.begin(); e != entries_.end();) {
      if (e->version == version && e->key != key) {
        ++e;
        continue;
      }
      bytes_ -= e->bytes;
      e = entries_.erase(e);
    }
    while (!entries_.empty() && (entries_.size() >= maxEntries_ || bytes_ + bytes > maxBytes_)) {
      bytes_ -= entries_.front().bytes;
      entries_.pop_front();
    }
    entries_.push_back({std::move(key), std::move(version), std::move(value), bytes});
    bytes_ += bytes;
  }

  const std::size_t maxEntries_, maxBytes_;
  mutable platform::Mutex mutex_;
  std::deque<Entry> entries_ GUARDED_BY(mutex_);  // oldest first
  std::size_t bytes_ GUARDED_BY(mutex_) = 0;
  std::vector<std::pair<std::string, std::string>> making_ GUARDED_BY(mutex_);  // key, version
  platform::CondVar made_;  // an answer in making_ was made, or failed
};

}  // namespace model::page_index
