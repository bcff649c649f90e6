// The owner's way in and out of an owner-edited site: the login page, the login itself, which
// starts a session, and the logout. On an open site these paths are unknown ones like any other.
#pragma once

#include <string_view>

#include "controller/handler.h"
#include "controller/services.h"

namespace controller {

// GET /login/: the login page. POST /login/: checks the password and starts a session.
Task<Response> loginHandler(const Services& s, Request& r);

// POST /logout/: ends the session.
Task<Response> logoutHandler(const Services& s, Request& r);

// True when target is a path on this site that a login may send the visitor on to: "/" and then
// neither "/" nor "\" (which browsers read as a host), no backslash at all, and no control
// characters or spaces (which browsers drop).
bool isLocalPath(std::string_view target);

}  // namespace controller
