// A test on the application built in this process (app_site.h): requests to it and its stored
// pages, for the test classes of one route family to build on.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/app_site.h"
#include "support/content_types.h"
#include "support/http_client.h"

namespace test_support {

class AppSiteTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(running.ready); }
  int port() const { return running.port(); }
  HttpResponse get(const std::string& target, const std::string& headers = "") {
    return request(port(), "GET", target, "", headers);
  }
  HttpResponse post(const std::string& target, const std::string& body = "") {
    return request(port(), "POST", target, body, urlEncoded);
  }
  // A save of text as title's page; extra adds form fields ("&base=...").
  HttpResponse save(const std::string& title, const std::string& text,
                    const std::string& extra = "") {
    return post("/save/" + title, "body=" + formEncode(text) + extra);
  }
  // The page file's content ("" when there is none).
  std::string stored(const std::string& title) {
    return running.dir().read("data/" + title + ".txt");
  }

  InProcessSite running;
};

}  // namespace test_support
