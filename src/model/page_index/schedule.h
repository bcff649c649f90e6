// The index's work in the background, on the blocking pool: opening it (again), catching up after
// saves, and the look for hand edits every so often.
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
  // Runs the index's work on pool.
  IndexSchedule(IndexState& index, boost::asio::thread_pool& pool) : index_(index), pool_(pool) {}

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

 private:
  void watchForHandEdits(const std::shared_ptr<boost::asio::steady_timer>& timer,
                         std::chrono::seconds every);

  IndexState& index_;
  boost::asio::thread_pool& pool_;
  std::atomic<bool> preparing_ = false;
  std::atomic<bool> catchUpWaiting_ = false;
};

}  // namespace model::page_index
