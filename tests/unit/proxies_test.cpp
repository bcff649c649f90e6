/*
 * Checks how a site's .trusted-proxies file becomes a list of address ranges. The fixture's read()
 * runs the parser on a temporary site and returns the ranges as text together with what went to
 * stderr, so a test can judge both at once. An empty list stands for loopback alone, whether the
 * file is missing or unusable; the log tells the two apart.
 */
#include "controller/policy/proxies.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Each test runs on a fresh site folder.
class TrustedProxies : public ::testing::Test {
 protected:
  // The ranges read, as the addresses they start at, and what was logged meanwhile.
  std::pair<std::vector<std::string>, std::string> read() {
    // Capture has to begin before the parser runs and end after it, or its messages would miss the
    // returned text.
    testing::internal::CaptureStderr();
    std::vector<std::string> bases;
    for (const auto& range : controller::trustedProxies(site_))
      bases.push_back(range.base.to_string() + "/" + std::to_string(range.prefix));
    return {bases, testing::internal::GetCapturedStderr()};
  }

  test_support::TempDir dir_;
  model::Site site_{dir_.path().string()};
};

TEST_F(TrustedProxies, NoFileTrustsOnlyLoopbackQuietly) {
  auto [ranges, log] = read();
  EXPECT_TRUE(ranges.empty());
  EXPECT_EQ(log, "");
}

TEST_F(TrustedProxies, OneAddressOrRangeALine) {
  // Covers comments, a blank line, surrounding spaces, a CRLF ending and a last line without a
  // break. A bare address becomes a range of one, /128 for IPv6 and /32 for IPv4.
  dir_.write(".trusted-proxies",
             "# the proxies in front\n\n  10.0.0.0/8  \n2001:db8::5\r\n\t# old one: 192.0.2.1\n"
             "192.0.2.9");
  auto [ranges, log] = read();
  EXPECT_EQ(ranges, (std::vector<std::string>{"10.0.0.0/8", "2001:db8::5/128", "192.0.2.9/32"}));
  EXPECT_EQ(log, "");
}

TEST_F(TrustedProxies, AFileThatCantBeUsedTrustsOnlyLoopbackAndSaysWhy) {
  // One bad line discards the valid range before it as well; the log counts lines from 1.
  dir_.write(".trusted-proxies", "10.0.0.0/8\nproxy.example.org\n");
  auto [ranges, log] = read();
  EXPECT_TRUE(ranges.empty());
  EXPECT_NE(log.find(".trusted-proxies:2: not an address or range; trusting only loopback"),
            std::string::npos)
      << log;

  // A folder in its place can't be read, by root neither.
  fs::remove(dir_.path() / ".trusted-proxies");
  fs::create_directory(dir_.path() / ".trusted-proxies");
  std::tie(ranges, log) = read();
  EXPECT_TRUE(ranges.empty());
  EXPECT_NE(log.find("trusting only loopback proxies"), std::string::npos) << log;
}

}  // namespace
