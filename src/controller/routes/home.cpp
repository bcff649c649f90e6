#include "controller/routes/home.h"

#include "controller/policy/access.h"
#include "controller/render/render.h"

namespace controller {

Task<Response> homeHandler(const Services& s, Request& r) {
  co_return renderTemplate(s.site, "home", nullptr, sectionsFor(checkAccess(s.site, r), true));
}

}  // namespace controller
