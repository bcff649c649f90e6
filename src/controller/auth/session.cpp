#include "controller/auth/session.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>

#include "model/sessions.h"
#include "platform/crypto/crypto.h"
#include "platform/http/cookie.h"

namespace controller {
namespace {

namespace crypto = platform::crypto;

// Distinct from any other use a key from .owner may find.
constexpr std::string_view keyPurpose = "brindle owner session";

// Seconds since 1970 have at most this many digits until the year 2286.
constexpr std::size_t maxExpiryDigits = 10;

// Bound to the password's file and to the session epoch, so a new password or a logout ends
// every session. Before the first logout the epoch is empty and the key the file's alone.
crypto::Key sessionKey(const model::Owner& owner, std::string_view epoch) {
  if (epoch.empty()) return crypto::deriveKey(owner.fileContent, keyPurpose);
  return crypto::deriveKey(owner.fileContent + '\0' + std::string(epoch), keyPurpose);
}

std::string cookieAttributes(bool secure) {
  return std::string("; Path=/; HttpOnly; SameSite=Strict") + (secure ? "; Secure" : "");
}

}  // namespace

std::string makeSessionToken(const model::Owner& owner, Clock::time_point expiry,
                             std::string_view epoch) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(expiry.time_since_epoch());
  std::string expiryText = std::to_string(seconds.count());
  return expiryText + "." +
         crypto::macToHex(crypto::authenticate(sessionKey(owner, epoch), expiryText));
}

bool isValidSessionToken(std::string_view token, const model::Owner& owner, Clock::time_point now,
                         std::string_view epoch) {
  std::size_t dot = token.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot > maxExpiryDigits) return false;
  std::string_view expiryText = token.substr(0, dot);
  if (!std::ranges::all_of(expiryText, [](char c) { return c >= '0' && c <= '9'; })) return false;
  std::int64_t expiry = 0;
  auto [end, ec] =
      std::from_chars(expiryText.data(), expiryText.data() + expiryText.size(), expiry);
  if (ec != std::errc() || end != expiryText.data() + expiryText.size()) return false;
  auto mac = crypto::macFromHex(token.substr(dot + 1));
  if (!mac || !crypto::verifyMac(*mac, sessionKey(owner, epoch), expiryText)) return false;
  return now < Clock::time_point(std::chrono::seconds(expiry));
}

bool hasSession(const model::Site& site, const platform::http::Request& r,
                const model::Owner& owner, Clock::time_point now) {
  auto tokens = platform::http::cookieValues(r.header, sessionCookieName);
  if (tokens.empty()) return false;
  // Fails closed: with the epoch unknown no session holds.
  auto epoch = model::LoadSessionEpoch(site);
  if (!epoch) return false;
  for (std::string_view token : tokens)
    if (isValidSessionToken(token, owner, now, *epoch)) return true;
  return false;
}

std::string sessionCookie(std::string_view token, bool secure) {
  return std::string(sessionCookieName) + "=" + std::string(token) +
         "; Max-Age=" + std::to_string(sessionLifetime.count()) + cookieAttributes(secure);
}

std::string endedSessionCookie(bool secure) {
  return std::string(sessionCookieName) + "=; Max-Age=0" + cookieAttributes(secure);
}

}  // namespace controller
