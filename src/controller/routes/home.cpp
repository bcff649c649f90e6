#include "controller/routes/home.h"

#include "controller/policy/access.h"
#include "controller/render/render.h"

namespace controller {

Task<Response> homeHandler(Request& r) {
  co_return renderTemplate("home", nullptr, sectionsFor(checkAccess(r), true));
}

}  // namespace controller
