// A site in a temporary folder that holds a data/ folder, with the page store on it: what the
// model's tests run against, with no change of the working directory.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/thread_pool.hpp>

#include "model/page.h"
#include "model/site.h"
#include "support/temp_dir.h"

namespace test_support {

class TempSite {
 public:
  TempSite();
  ~TempSite();
  TempSite(const TempSite&) = delete;
  TempSite& operator=(const TempSite&) = delete;

  const TempDir& dir() const { return dir_; }
  const model::Site& site() const { return site_; }
  model::PageStore& pages() { return pages_; }
  boost::asio::thread_pool& pool() { return *pool_; }
  // The path of relative ("data/Home.txt") in the site's folder.
  std::string at(const std::string& relative) const { return site_.root() + relative; }

 private:
  TempDir dir_;
  model::Site site_;
  std::unique_ptr<boost::asio::thread_pool> pool_;
  model::PageStore pages_;
};

}  // namespace test_support
