// The index's work in the background: opening (or building) it and the look for hand edits every
// so often on a thread of its own at the lowest CPU priority, so that a build of many pages
// takes the cores only while requests leave them idle; catching up after saves, which look-ups
// may wait for, on the blocking pool.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include "model/page_index/state.h"
#include "platform/error.h"

namespace model::page_index {

class IndexSchedule {
 public:
  // Catches up on pool; the rest runs on a thread of its own.
  IndexSchedule(IndexState& index, boost::asio::thread_pool& pool);
  IndexSchedule(const IndexSchedule&) = delete;
  IndexSchedule& operator=(const IndexSchedule&) = delete;
  ~IndexSchedule() { stop(); }

  // Prepares the index, then looks for hand edits every handEditInterval (preparing it again
  // while it is not ready).
  void start(std::chrono::seconds handEditInterval);

  // Prepares the index on the pool, unless that is already under way.
  void prepareSoon();

  // Starts one catch-up on the pool unless one is already waiting there: it reads the whole log
  // from where the index stands, so saves and views arriving meanwhile need no job of their own.
  void catchUpSoon();

  // The index can't be used as it is (see IndexState::giveUp): prepares it again.
  void broken(const platform::Error& why, bool damaged = false);

  // Ends the background work: the job under way ends first, the rest is dropped.
  void stop();

 private:
  void watchForHandEdits(const std::shared_ptr<boost::asio::steady_timer>& timer,
                         std::chrono::seconds every);

  IndexState& index_;
  boost::asio::thread_pool& pool_;
  boost::asio::thread_pool background_{1};
  std::atomic<bool> preparing_ = false;
  std::atomic<bool> catchUpWaiting_ = false;
};

}  // namespace model::page_index
