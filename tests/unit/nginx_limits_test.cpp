// The shipped nginx configuration refuses no body Brindle would take, and passes on none it
// would refuse only after reading it: its body sizes are the server's Limits.
#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include "platform/http/limits.h"

namespace {

std::string shippedConfig() {
  std::ifstream in(std::string(BRINDLE_SOURCE_DIR) + "/deploy/nginx.conf");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The bytes a client_max_body_size value ("10m", "512k", "1048576") stands for.
std::size_t sizeInBytes(const std::string& value) {
  std::size_t n = std::stoull(value);
  switch (value.back()) {
    case 'k':
    case 'K':
      return n << 10;
    case 'm':
    case 'M':
      return n << 20;
    case 'g':
    case 'G':
      return n << 30;
    default:
      return n;
  }
}

// The client_max_body_size of the block that text begins in, before any nested block opens.
std::optional<std::size_t> bodySizeIn(const std::string& text) {
  static const std::regex directive(R"(^\s*client_max_body_size\s+([0-9]+[kKmMgG]?)\s*;)",
                                    std::regex::multiline);
  std::string block = text.substr(0, text.find_first_of("{}"));
  std::smatch m;
  if (!std::regex_search(block, m, directive)) return std::nullopt;
  return sizeInBytes(m[1]);
}

TEST(NginxLimits, UploadRouteTakesWhatBrindleTakes) {
  const std::string config = shippedConfig();
  ASSERT_FALSE(config.empty());
  std::size_t at = config.find("location /upload/ {");
  ASSERT_NE(at, std::string::npos) << "deploy/nginx.conf has no location for /upload/";
  auto size = bodySizeIn(config.substr(config.find('{', at) + 1));
  ASSERT_TRUE(size) << "the /upload/ location sets no client_max_body_size";
  EXPECT_EQ(*size, platform::http::Limits{}.maxUploadBodyBytes);
}

TEST(NginxLimits, EveryOtherRouteTakesTheFormLimit) {
  const std::string config = shippedConfig();
  // The server-wide value sits in the HTTPS server block, before its locations.
  std::size_t server = config.find("listen 443");
  ASSERT_NE(server, std::string::npos);
  static const std::regex directive(R"(\n\s*client_max_body_size\s+([0-9]+[kKmMgG]?)\s*;)");
  std::smatch m;
  std::string rest = config.substr(server);
  ASSERT_TRUE(std::regex_search(rest, m, directive));
  EXPECT_EQ(sizeInBytes(m[1]), platform::http::Limits{}.maxUrlEncodedBodyBytes);
}

}  // namespace
