// The home page: GET / and every path no other route takes.
#pragma once

#include "controller/handler.h"

namespace controller {

// Renders "home".
Task<Response> homeHandler(Request& r);

}  // namespace controller
