/*
 * Joins the scheme chosen by viaHttps to the request's Host header, handing hostOrLocal the local
 * port for its fallback.
 */
#include "controller/render/base_url.h"

#include "controller/policy/proxies.h"
#include "platform/http/host.h"

namespace controller {

std::string baseUrl(const model::Site& site, const Request& r) {
  auto host = r.header[boost::beast::http::field::host];
  return std::string(viaHttps(site, r) ? "https" : "http") + "://" +
         platform::http::hostOrLocal({host.data(), host.size()}, r.localPort);
}

}  // namespace controller
