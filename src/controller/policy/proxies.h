// The proxies a site trusts to speak for its visitors: loopback always, and the addresses or
// CIDR ranges in the site folder's .trusted-proxies (Site::trustedProxiesFile), one a line (blank
// lines and lines that begin with "#" aside). Read afresh whenever a request needs it, so an edit
// counts at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/site.h"
#include "platform/http/request.h"
#include "platform/ip_range.h"

namespace controller {

// The ranges the file names; none when there is no file. A file that can't be read or holds a
// line that is no address or range fails closed: none, with a log line saying why.
std::vector<platform::IpRange> trustedProxies(const model::Site& site);

// The client behind r, as the trusted proxies tell it.
std::string clientAddressOf(const model::Site& site, const platform::http::Request& r);

// True when a trusted proxy says r came over HTTPS.
bool viaHttps(const model::Site& site, const platform::http::Request& r);

}  // namespace controller
