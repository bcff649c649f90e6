/*
 * Checks how login sessions are proven by a token in a cookie. A token is a decimal expiry, a dot
 * and a MAC bound to the bytes of the owner's file, so checking one takes just the token, the
 * owner and a time. The tests make tokens with makeSessionToken, pass them intact or altered to
 * isValidSessionToken, and then put them into Cookie headers for hasSession to find. Times are
 * passed in, so no test waits for a session to expire. The fixture initializes the crypto library
 * before each test.
 */
#include "controller/auth/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

#include <string>
#include <vector>

#include "platform/crypto/crypto.h"
#include "platform/http/request.h"
#include "support/is_ok.h"

namespace controller {
namespace {

using namespace std::chrono_literals;
namespace http = platform::http;

// Owners as two .owner files describe them; the tokens only ever see the files' bytes.
const model::Owner owner{"$argon2id$v=19$m=65536,t=2,p=1$c2FsdHNhbHQ$aGFzaA",
                         "$argon2id$v=19$m=65536,t=2,p=1$c2FsdHNhbHQ$aGFzaA\n"};
// Differs from owner only in the salt part, so a token refused under the other owner shows that
// this part counts too.
const model::Owner otherOwner{"$argon2id$v=19$m=65536,t=2,p=1$b3RoZXJzYWx0$aGFzaA",
                              "$argon2id$v=19$m=65536,t=2,p=1$b3RoZXJzYWx0$aGFzaA\n"};

// A fixed instant keeps expiries at ten digits, also after the session lifetime is added:
// 1750000000 + 2592000 = 1752592000. The token length check relies on this.
const Clock::time_point now = Clock::time_point(1'750'000'000s);

class Sessions : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no token is made without the
  // library. It runs once per test, thus several times in one process.
  void SetUp() override { ASSERT_THAT(platform::crypto::initialize(), test_support::IsOk()); }
};

// A request whose head carries each of cookieHeaders as a Cookie field.
struct CookieRequest {
  explicit CookieRequest(const std::vector<std::string>& cookieHeaders) {
    // insert keeps earlier fields of the same name, where set would replace them; the case with
    // two Cookie headers needs both.
    for (const auto& value : cookieHeaders) header.insert(boost::beast::http::field::cookie, value);
  }
  http::RequestHeader header;
  http::StringBodyReader body;
  // Declared last because members are initialized in order and this one is built from the two
  // above. The constructor adds the cookies only afterwards, so the tests rely on request seeing
  // header itself and not an earlier copy.
  http::Request request{.header = header, .path = "/edit/X", .body = body};
};

}  // namespace

TEST_F(Sessions, ATokenHoldsItsExpiryAndAMacAndIsValidUntilThen) {
  std::string token = makeSessionToken(owner, now + sessionLifetime);
  EXPECT_EQ(token.substr(0, token.find('.')), std::to_string(1'750'000'000 + 30 * 86400));
  EXPECT_EQ(token.size(), 10 + 1 + 64) << token;
  EXPECT_TRUE(isValidSessionToken(token, owner, now));
  EXPECT_TRUE(isValidSessionToken(token, owner, now + sessionLifetime - 1s));
  // The expiry is exclusive: the token holds one second before it and no longer at that very
  // second.
  EXPECT_FALSE(isValidSessionToken(token, owner, now + sessionLifetime));  // expired
  EXPECT_FALSE(isValidSessionToken(makeSessionToken(owner, now - 1s), owner, now));
}

TEST_F(Sessions, AnAlteredOrForeignTokenIsNoSession) {
  const std::string token = makeSessionToken(owner, now + 1h);
  const std::string expiry = token.substr(0, token.find('.'));
  const std::string mac = token.substr(token.find('.') + 1);
  // Always changes the character, yet leaves a digit that is also valid hex, so the refusal can't
  // come from a foreign character. At index 3 the expiry 1750003600 becomes 1751003600, still in
  // the future, which leaves the MAC to refuse it.
  auto flipped = [](std::string s, std::size_t at) {
    s[at] = s[at] == '0' ? '1' : '0';
    return s;
  };
  struct Case {
    std::string name, token;
  };
  const std::vector<Case> cases = {
      {"a later expiry with the old MAC", std::to_string(std::stoll(expiry) + 86400) + "." + mac},
      {"a digit of the expiry changed", flipped(token, 3)},
      {"a digit of the MAC changed", flipped(token, token.size() - 1)},
      {"the MAC in capitals", expiry + "." +
                                  [&] {
                                    std::string upper = mac;
                                    for (char& c : upper)
                                      c = static_cast<char>(
                                          std::toupper(static_cast<unsigned char>(c)));
                                    return upper;
                                  }()},
      {"the MAC cut short", token.substr(0, token.size() - 2)},
      {"the MAC one byte longer", token + "00"},
      {"no MAC", expiry + "."},
      {"no expiry", "." + mac},
      {"no dot", expiry + mac},
      {"a sign before the expiry", "+" + token},
      {"an expiry with a leading zero and the same MAC", "0" + token},
      {"empty", ""},
      {"made under another .owner", makeSessionToken(otherOwner, now + 1h)},
  };
  // The unaltered token must pass first; otherwise the refusals below would prove nothing about
  // the alterations.
  ASSERT_TRUE(isValidSessionToken(token, owner, now));
  for (const auto& c : cases) EXPECT_FALSE(isValidSessionToken(c.token, owner, now)) << c.name;

  // A change of the file's bytes alone (a new password writes a new salt) ends every session.
  model::Owner rewritten = owner;
  rewritten.fileContent += "\n";
  EXPECT_FALSE(isValidSessionToken(token, rewritten, now));
}

TEST_F(Sessions, AnyOfTheRequestsSessionCookiesMayHoldTheSession) {
  const std::string valid = makeSessionToken(owner, now + 1h);
  // Well formed and unexpired, but made under the other owner, so only its MAC rules it out.
  const std::string stale = makeSessionToken(otherOwner, now + 1h);
  struct Case {
    std::string name;
    std::vector<std::string> cookies;
    bool session;
  };
  const std::vector<Case> cases = {
      {"no Cookie header", {}, false},
      {"the session alone", {"brindle_session=" + valid}, true},
      {"among other cookies", {"theme=dark; brindle_session=" + valid + "; lang=en"}, true},
      {"quoted", {"brindle_session=\"" + valid + "\""}, true},
      {"after a stale one", {"brindle_session=" + stale + "; brindle_session=" + valid}, true},
      {"in a second Cookie header", {"theme=dark", "brindle_session=" + valid}, true},
      {"under another name", {"brindle_sessions=" + valid, "xbrindle_session=" + valid}, false},
      {"only a stale one", {"brindle_session=" + stale}, false},
      {"empty", {"brindle_session="}, false},
  };
  test_support::TempDir folder;  // a site that was never logged out of
  const model::Site site(folder.path().string());
  for (const auto& c : cases) {
    CookieRequest r(c.cookies);
    EXPECT_EQ(hasSession(site, r.request, owner, now), c.session) << c.name;
  }
}

TEST_F(Sessions, CookiesAreHttpOnlyStrictForTheWholeSiteAndSecureOverHttps) {
  EXPECT_EQ(sessionCookie("123.abc", false),
            "brindle_session=123.abc; Max-Age=2592000; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_EQ(sessionCookie("123.abc", true),
            "brindle_session=123.abc; Max-Age=2592000; Path=/; HttpOnly; SameSite=Strict; Secure");
  // Max-Age=0 makes the browser drop the cookie. Name and Path must match those of the cookie that
  // was set, since browsers tell cookies apart by them.
  EXPECT_EQ(endedSessionCookie(false),
            "brindle_session=; Max-Age=0; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_EQ(endedSessionCookie(true),
            "brindle_session=; Max-Age=0; Path=/; HttpOnly; SameSite=Strict; Secure");
}

}  // namespace controller
