// The home page: GET / and every path no other route takes.
#pragma once

#include "controller/handler.h"
#include "controller/services.h"

namespace controller {

// Renders "home".
Task<Response> homeHandler(const Services& s, Request& r);

}  // namespace controller
