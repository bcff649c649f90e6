// The home page: GET / and every path no other route takes.
#pragma once

#include "controller/handler.h"
#include "controller/services.h"

namespace controller {

// Renders "home" for "/"; any other path gets the site's 404 page when it has templates/404.html,
// else "home" too.
Task<Response> homeHandler(const Services& s, Request& r);

// Renders "home", with the value "home_text" and the section "home_page" when the page Home
// exists, the section "no_home_page" when it does not.
Task<Response> homePage(const Services& s, Request& r);

}  // namespace controller
