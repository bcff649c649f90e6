/*
 * Checks password hashing, key derivation and message authentication through the crypto calls. The
 * fixture initializes the library before each test. The tests feed one call's result into the
 * next: a fresh hash is verified and then cut up into malformed ones, and a derived key
 * authenticates a message whose code is checked again.
 */
#include "platform/crypto/crypto.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/is_ok.h"

namespace platform::crypto {
namespace {

class Crypto : public ::testing::Test {
 protected:
  // The result of initialize() is false on success; a fatal failure here keeps the test body from
  // running.
  void SetUp() override { ASSERT_FALSE(initialize()); }
};

}  // namespace

TEST_F(Crypto, APasswordHashVerifiesItsPasswordOnly) {
  auto hash = hashPassword("correct horse battery");
  ASSERT_THAT(hash, test_support::IsOk());
  EXPECT_TRUE(hash->starts_with("$argon2id$v=19$m=65536,t=2,p=1$")) << *hash;
  EXPECT_TRUE(isPasswordHash(*hash));
  EXPECT_TRUE(verifyPassword(*hash, "correct horse battery"));
  for (std::string wrong :
       {"", "correct horse batter", "correct horse battery ", "Correct horse battery"})
    EXPECT_FALSE(verifyPassword(*hash, wrong)) << wrong;

  struct Case {
    std::string name, text;
  };
  const std::string salted = hash->substr(0, hash->rfind('$'));
  // The prefix $argon2id$ is 10 characters, so substr(10) starts at v=19, and the first 25
  // characters end right after t=.
  const std::vector<Case> notHashes = {
      {"empty", ""},
      {"text", "password"},
      {"another algorithm", "$argon2i$" + hash->substr(10)},
      {"no hash after the salt", salted},
      {"cut in its parameters", hash->substr(0, 25)},
      {"a line break after it", *hash + "\n"},
      {"a second hash after it", *hash + *hash},
  };
  for (const auto& c : notHashes) EXPECT_FALSE(isPasswordHash(c.text)) << c.name;
}

TEST_F(Crypto, KeysDependOnSecretAndPurposeAndMacsOnKeyAndMessage) {
  Key key = deriveKey("secret", "purpose");
  EXPECT_EQ(deriveKey("secret", "purpose"), key);
  EXPECT_NE(deriveKey("secret!", "purpose"), key);
  EXPECT_NE(deriveKey("secret", "purpose!"), key);
  EXPECT_NE(deriveKey("esecret", "purpos"), key);  // the purpose's end is no part of the secret

  Mac mac = authenticate(key, "message");
  EXPECT_TRUE(verifyMac(mac, key, "message"));
  EXPECT_FALSE(verifyMac(mac, key, "messagE"));
  EXPECT_FALSE(verifyMac(mac, deriveKey("other", "purpose"), "message"));
  Mac altered = mac;
  // One flipped bit must be enough to fail the check.
  altered[31] ^= 1;
  EXPECT_FALSE(verifyMac(altered, key, "message"));
}

}  // namespace platform::crypto
