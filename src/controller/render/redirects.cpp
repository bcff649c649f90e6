#include "controller/render/redirects.h"

#include "model/redirects.h"
#include "platform/fs/path.h"
#include "platform/http/reply.h"

namespace controller {

std::optional<Response> redirectIfRenamed(const model::Site& site, const Request& r,
                                          std::string_view action, const std::string& title) {
  // A page of the title comes first, however the redirect came to be there.
  if (platform::pathExists(site.pageFile(title))) return std::nullopt;
  auto target = model::RedirectTarget(site, title);
  if (!target) return std::nullopt;
  std::string to = std::string(action) + *target;
  if (!r.rawQuery.empty()) to += "?" + r.rawQuery;
  return platform::http::redirect(r, to, 301);
}

}  // namespace controller
