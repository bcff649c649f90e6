/*
 * Decides when and on which thread the index's work runs. Opening and the look for hand edits
 * share one background thread, so they never overlap; catching up goes to the shared pool. Two
 * atomic flags fold repeated requests into one job, and a failure in either kind of work leads
 * back to preparing anew.
 */
#include "model/page_index/schedule.h"

#include <boost/asio/post.hpp>

#include "platform/log.h"

namespace model::page_index {

namespace asio = boost::asio;
using platform::Error;

IndexSchedule::IndexSchedule(IndexState& index, asio::thread_pool& pool)
    : index_(index), pool_(pool) {}

void IndexSchedule::start(std::chrono::seconds handEditInterval) {
  prepareSoon();
  watchForHandEdits(std::make_shared<asio::steady_timer>(background_), handEditInterval);
}

void IndexSchedule::stop() {
  background_.stop();
  background_.join();
}

void IndexSchedule::prepareSoon() {
  if (preparing_.exchange(true)) return;
  asio::post(background_, [this] {
    index_.prepare();
    preparing_ = false;
  });
}

void IndexSchedule::catchUpSoon() {
  if (catchUpWaiting_.exchange(true)) return;
  asio::post(pool_, [this] {
    // Cleared before the work, unlike preparing_: a change logged while this job already reads the
    // log can then queue another.
    catchUpWaiting_ = false;
    if (!index_.ready()) return;
    if (Error err = index_.catchUp(false)) broken(err);
  });
}

void IndexSchedule::broken(const Error& why, bool damaged) {
  index_.giveUp(why, damaged);
  prepareSoon();
}

void IndexSchedule::watchForHandEdits(const std::shared_ptr<asio::steady_timer>& timer,
                                      std::chrono::seconds every) {
  timer->expires_after(every);
  timer->async_wait([this, timer, every](const boost::system::error_code& ec) {
    if (ec) return;
    if (!index_.ready()) {
      prepareSoon();
    } else if (Error err = index_.findHandEdits()) {
      broken(err);
    }
    // Armed again only after the look has ended, so a slow one delays the next instead of piling
    // up.
    watchForHandEdits(timer, every);
  });
}

}  // namespace model::page_index
