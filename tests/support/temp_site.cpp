/*
 * Sets up a site on a fresh folder with a four-thread pool, which the destructor joins before the
 * members go.
 */
#include "support/temp_site.h"

#include <filesystem>

namespace test_support {

TempSite::TempSite()
    : site_(dir_.path().string()),
      pool_(std::make_unique<boost::asio::thread_pool>(4)),
      pages_(site_, *pool_) {
  std::filesystem::create_directory(dir_.path() / "data");
}

TempSite::~TempSite() { pool_->join(); }

}  // namespace test_support
