// Owner sessions: a signed token in a cookie. The token holds its expiry and an HMAC-SHA256 of
// it, keyed by a secret derived from the contents of .owner, so a session needs no state on the
// server: it survives restarts, holds on every process that shares the site folder, and ends
// for every browser at once when the password (and with it the file) changes, or when the owner
// signs out (model/sessions.h).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "model/owner.h"
#include "model/site.h"
#include "platform/http/request.h"

namespace controller {

using Clock = std::chrono::system_clock;

inline constexpr std::string_view sessionCookieName = "brindle_session";
inline constexpr std::chrono::seconds sessionLifetime = std::chrono::days(30);

// A token for owner that is valid until expiry, or until the session epoch moves on from epoch:
// "<expiry in seconds since 1970>.<MAC in hex>".
std::string makeSessionToken(const model::Owner& owner, Clock::time_point expiry,
                             std::string_view epoch = {});

// True when token was made for owner (its file as it is now) in epoch, is unaltered, and has not
// expired at now.
bool isValidSessionToken(std::string_view token, const model::Owner& owner, Clock::time_point now,
                         std::string_view epoch = {});

// True when one of the request's session cookies holds a valid token for owner in the current
// session epoch (read only when there is such a cookie).
bool hasSession(const model::Site& site, const platform::http::Request& r,
                const model::Owner& owner, Clock::time_point now = Clock::now());

// The Set-Cookie value that starts a session with token, for sessionLifetime; Secure when the
// visitor came over HTTPS.
std::string sessionCookie(std::string_view token, bool secure);

// The Set-Cookie value that ends the session in the browser.
std::string endedSessionCookie(bool secure);

}  // namespace controller
