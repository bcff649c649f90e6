/*
 * Reads the site's trusted proxies and hands them to the http functions that work out a request's
 * client address and whether it came over HTTPS. Nothing is kept between calls: clientAddressOf
 * and viaHttps each read and parse the file again, so a request that needs both may log the same
 * complaint twice.
 */
#include "controller/policy/proxies.h"

#include "platform/ascii.h"
#include "platform/fs/file.h"
#include "platform/http/client.h"
#include "platform/log.h"

namespace controller {

std::vector<platform::IpRange> trustedProxies(const model::Site& site) {
  const std::string file = site.trustedProxiesFile();
  auto content = platform::readFile(file);
  if (!content) {
    if (!content.error().isNotFound())
      platform::log::print(content.error().text() + "; trusting only loopback proxies");
    return {};
  }
  std::vector<platform::IpRange> ranges;
  std::string_view rest = *content;
  for (int number = 1; !rest.empty(); ++number) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);  // a file written with CR LF line ends
    line = platform::trimOptionalWhitespace(line);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    auto range = platform::parseIpRange(line);
    if (!range) {
      platform::log::print(file + ":" + std::to_string(number) +
                           ": not an address or range; trusting only loopback proxies");
      // Ranges already parsed go as well: a bad third line discards the two before it.
      return {};
    }
    ranges.push_back(*range);
  }
  return ranges;
}

std::string clientAddressOf(const model::Site& site, const platform::http::Request& r) {
  return platform::http::clientAddress(r, trustedProxies(site));
}

bool viaHttps(const model::Site& site, const platform::http::Request& r) {
  return platform::http::cameOverHttps(r, trustedProxies(site));
}

}  // namespace controller
