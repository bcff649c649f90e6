#include "platform/http/mux.h"

#include "platform/http/clean_path.h"
#include "platform/http/escape.h"
#include "platform/http/reply.h"

namespace platform::http {

namespace {

// Bytes a path segment may hold as they are (RFC 3986 pchar, less the escapes themselves).
bool isPathByte(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

// The decoded path written back as a URL path, so that a "?", "#", "%" or space in it survives
// the redirect.
std::string escapePath(std::string_view path) { return percentEncode(path, isPathByte); }

// The router's redirect target: path as a URL, with the request's query.
std::string redirectTarget(std::string_view path, const Request& r) {
  std::string target = escapePath(path);
  if (!r.rawQuery.empty()) target += "?" + r.rawQuery;
  return target;
}

}  // namespace

void ServeMux::handle(std::string pattern, Handler h) {
  routes_.insert_or_assign(std::move(pattern), std::move(h));
}

const Handler* ServeMux::match(std::string_view path) const {
  if (auto exact = routes_.find(path); exact != routes_.end()) return &exact->second;
  // The subtrees holding path are its prefixes that end in "/"; try the longest first.
  for (std::size_t end = path.size(); end > 0; --end) {
    if (path[end - 1] != '/') continue;
    if (auto subtree = routes_.find(path.substr(0, end)); subtree != routes_.end())
      return &subtree->second;
  }
  return nullptr;
}

Task<Response> ServeMux::serve(Request& r) const {
  std::string path = cleanPath(r.path);

  if (!path.ends_with('/') && !routes_.contains(path) && routes_.contains(path + "/"))
    co_return redirect(r, redirectTarget(path + "/", r), 301);
  if (path != r.path) co_return redirect(r, redirectTarget(path, r), 301);

  const Handler* handler = match(path);
  if (handler == nullptr) co_return notFound();
  co_return co_await (*handler)(r);
}

}  // namespace platform::http
