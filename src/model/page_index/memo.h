// Answers kept for as long as the index holds the same pages: a search asked again, or the page
// list shown again, costs a look-up here instead of the engine's work. An answer is kept under
// its question and the index's version (IndexState::version), and is found only while that
// version is current, so no answer outlives a change the index took in. Bounded: at most a few
// answers and a cap of bytes, the oldest dropped first.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "platform/mutex.h"

namespace model::page_index {

template <typename Value>
class Memo {
 public:
  Memo(std::size_t maxEntries, std::size_t maxBytes)
      : maxEntries_(maxEntries), maxBytes_(maxBytes) {}

  // The answer kept for key at version; nothing when there is none.
  std::shared_ptr<const Value> find(std::string_view key, std::string_view version)
      EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    for (const Entry& e : entries_)
      if (e.key == key && e.version == version) return e.value;
    return nullptr;
  }

  // Keeps value, of about bytes, for key at version; drops every answer of another version and
  // then the oldest until the table is within its bounds. A value larger than the cap is not
  // kept.
  void keep(std::string key, std::string version, std::shared_ptr<const Value> value,
            std::size_t bytes) EXCLUDES(mutex_) {
    bytes += key.size() + version.size();
    if (bytes > maxBytes_ || maxEntries_ == 0) return;
    platform::MutexLock lock(mutex_);
    std::erase_if(entries_, [&](const Entry& e) {
      bool gone = e.version != version || e.key == key;
      if (gone) bytes_ -= e.bytes;
      return gone;
    });
    while (!entries_.empty() && (entries_.size() >= maxEntries_ || bytes_ + bytes > maxBytes_)) {
      bytes_ -= entries_.front().bytes;
      entries_.pop_front();
    }
    entries_.push_back({std::move(key), std::move(version), std::move(value), bytes});
    bytes_ += bytes;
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

  const std::size_t maxEntries_, maxBytes_;
  mutable platform::Mutex mutex_;
  std::deque<Entry> entries_ GUARDED_BY(mutex_);  // oldest first
  std::size_t bytes_ GUARDED_BY(mutex_) = 0;
};

}  // namespace model::page_index
