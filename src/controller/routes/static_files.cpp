#include "controller/routes/static_files.h"

#include <string>

#include "controller/policy/refusals.h"
#include "controller/render/render.h"
#include "controller/routes/home.h"
#include "platform/http/content_type_table.h"
#include "platform/http/form.h"
#include "platform/http/reply.h"
#include "platform/http/serve_file.h"

namespace controller {
namespace {

namespace http = platform::http;
namespace bhttp = boost::beast::http;

constexpr std::string_view prefix = "/static/";

// A link that names a version ("/static/style.css?v=3") changes whenever the file does, so what
// it names may be kept for good; a plain link is checked again after a few minutes.
constexpr std::string_view versionedCaching = "public, max-age=31536000, immutable";
constexpr std::string_view plainCaching = "public, max-age=300";

bool isGetOrHead(const Request& r) {
  return r.method() == bhttp::verb::get || r.method() == bhttp::verb::head;
}

// relative in static/, opened; a site without the folder has no such file (notFound).
platform::Result<http::ServedFile> openStatic(const model::Site& site, std::string_view relative) {
  auto folder = http::servedFolder(model::FolderName(site.staticDir()));
  if (!folder) return std::unexpected(folder.error());
  return http::openServedFile(*folder, relative);
}

// The answer with file, or 404 when relative is not one static/ serves.
Response serveStatic(const Request& r, platform::Result<http::ServedFile> file,
                     std::string_view relative) {
  if (!file) {
    if (file.error().isNotFound()) return http::notFound();
    return serverError(file.error());
  }
  auto version = http::queryValue(r, "v");
  http::Fields header;
  header.set(bhttp::field::cache_control,
             version && !version->empty() ? versionedCaching : plainCaching);
  return http::serveFile(r, std::move(*file), http::contentTypeForPath(relative),
                         std::move(header));
}

}  // namespace

Task<Response> staticHandler(const Services& s, Request& r) {
  if (!isGetOrHead(r)) co_return refuseMethod(s.site, r, "GET, HEAD");
  std::string_view relative = std::string_view(r.path).substr(prefix.size());
  co_return serveStatic(r, openStatic(s.site, relative), relative);
}

Task<Response> faviconHandler(const Services& s, Request& r) {
  constexpr std::string_view name = "favicon.ico";
  auto file = openStatic(s.site, name);
  if (!file && file.error().isNotFound()) co_return co_await homeHandler(s, r);
  if (!isGetOrHead(r)) co_return refuseMethod(s.site, r, "GET, HEAD");
  co_return serveStatic(r, std::move(file), name);
}

}  // namespace controller
