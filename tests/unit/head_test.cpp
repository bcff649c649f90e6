/*
 * Checks how a request head is judged before its body is read: which Transfer-Encoding values
 * pass, and how a request target splits into a decoded path and a raw query.
 */
#include "platform/http/head.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform::http {
namespace {

// Status 0 means accepted. A first coding other than chunked gives 501; an empty element, anything
// added to chunked, or chunked on HTTP/1.0 gives 400.
TEST(HeadTransferEncoding, OnlyOneChunkedCodingPasses) {
  struct Case {
    std::vector<std::string> fields;  // Transfer-Encoding values, one field each
    int version;
    int status;
  };
  const std::vector<Case> cases = {
      {{}, 11, 0},
      {{"chunked"}, 11, 0},
      {{"CHUNKED"}, 11, 0},
      {{" chunked\t"}, 11, 0},
      {{"chunked"}, 10, 400},
      {{"chunked, identity"}, 11, 400},
      {{"chunked", "chunked"}, 11, 400},
      {{"chunked,chunked"}, 11, 400},
      {{"chunked, gzip"}, 11, 400},
      {{""}, 11, 400},
      {{",chunked"}, 11, 400},
      {{"chunked,"}, 11, 400},
      {{"chunked;q=1"}, 11, 400},
      {{"gzip"}, 11, 501},
      {{"xchunked"}, 11, 501},
      {{"gzip, chunked"}, 11, 501},
      {{"gzip", "chunked"}, 11, 501},
  };
  for (const auto& c : cases) {
    RequestHeader header;
    header.version(c.version);
    // insert keeps repeated fields apart, where set would replace the earlier one.
    for (const auto& value : c.fields) header.insert(beast::http::field::transfer_encoding, value);
    std::string name = testing::PrintToString(c.fields) + " HTTP/" + std::to_string(c.version);
    EXPECT_EQ(checkTransferEncoding(header), c.status) << name;
  }
}

// The path is decoded but a plus stays a plus, and the query is left encoded. An absolute URL
// loses its scheme and host.
TEST(HeadTarget, SplitsAndDecodes) {
  struct Case {
    std::string target;
    std::optional<std::string> path;
    std::string query;
  };
  const std::vector<Case> cases = {
      {"/view/Garden", "/view/Garden", ""},
      {"/a%20b?x=%20", "/a b", "x=%20"},
      {"/a+b", "/a+b", ""},
      {"http://host/view/X?q", "/view/X", "q"},
      {"http://host", "/", ""},
      {"http://host?q", std::nullopt, ""},
      {"/a%zz", std::nullopt, ""},
      {"/a%4", std::nullopt, ""},
      {"view", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto t = parseTarget(c.target);
    // Once both sides agree, a missing result means that no path was expected either.
    ASSERT_EQ(t.has_value(), c.path.has_value()) << c.target;
    if (!t) continue;
    EXPECT_EQ(t->path, *c.path) << c.target;
    EXPECT_EQ(t->rawQuery, c.query) << c.target;
  }
}

}  // namespace
}  // namespace platform::http
