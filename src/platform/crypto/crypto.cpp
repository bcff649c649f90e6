/*
 * Wraps libsodium's C calls in strings, fixed arrays and Error. Passwords go through the slow
 * argon2id calls, whose text carries its own salt and limits; messages are tagged with a Key, such
 * as deriveKey gives, and the tag travels as hex. No state is kept here between calls.
 */
#include "platform/crypto/crypto.h"

#include <sodium.h>

#include <algorithm>

namespace platform::crypto {
namespace {

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

constexpr std::string_view argon2idPrefix = "$argon2id$";

}  // namespace

Error initialize() {
  if (::sodium_init() < 0) return Error("crypto: libsodium could not be initialised");
  return Error();
}

Result<std::string> hashPassword(std::string_view password) {
  char out[crypto_pwhash_STRBYTES];
  if (::crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    return std::unexpected(Error("crypto: out of memory while hashing the password"));
  // The library pads the text with NULs, so the copy stops at the first and stays shorter than
  // crypto_pwhash_STRBYTES, as isPasswordHash requires.
  return std::string(out);
}

bool isPasswordHash(std::string_view hash) {
  // The prefix test matters because the library's check below takes argon2i hashes too.
  if (!hash.starts_with(argon2idPrefix) || hash.size() >= crypto_pwhash_STRBYTES) return false;
  std::string text(hash);  // the library reads up to a NUL
  // -1 means the text does not decode as an argon2id hash; 0 or 1 that it does.
  return ::crypto_pwhash_str_needs_rehash(text.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != -1;
}

bool verifyPassword(const std::string& hash, std::string_view password) {
  // Salt and limits are read from hash itself, so hashes made under other limits still verify; a
  // malformed hash gives false, like a wrong password.
  return ::crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

Key deriveKey(std::string_view secret, std::string_view purpose) {
  // The purpose and its length go first, so no two (purpose, secret) pairs hash alike.
  Key key;
  crypto_generichash_state state;
  ::crypto_generichash_init(&state, nullptr, 0, key.size());
  // Purpose "a" with secret "bc" hashes 1,a,b,c, but "ab" with "c" hashes 2,a,b,c.
  unsigned char length = static_cast<unsigned char>(purpose.size());
  ::crypto_generichash_update(&state, &length, 1);
  ::crypto_generichash_update(&state, bytes(purpose), purpose.size());
  ::crypto_generichash_update(&state, bytes(secret), secret.size());
  ::crypto_generichash_final(&state, key.data(), key.size());
  return key;
}

Mac authenticate(const Key& key, std::string_view message) {
  static_assert(sizeof(Key) == crypto_auth_hmacsha256_KEYBYTES);
  static_assert(sizeof(Mac) == crypto_auth_hmacsha256_BYTES);
  Mac mac;
  ::crypto_auth_hmacsha256(mac.data(), bytes(message), message.size(), key.data());
  return mac;
}

bool verifyMac(const Mac& mac, const Key& key, std::string_view message) {
  return ::crypto_auth_hmacsha256_verify(mac.data(), bytes(message), message.size(), key.data()) ==
         0;
}

std::string macToHex(const Mac& mac) {
  char hex[2 * sizeof(Mac) + 1];
  ::sodium_bin2hex(hex, sizeof hex, mac.data(), mac.size());
  return std::string(hex, 2 * mac.size());
}

std::optional<Mac> macFromHex(std::string_view text) {
  Mac mac;
  std::size_t length = 0;
  // Given end, sodium_hex2bin stops at the first non-hex byte and still returns 0: 62 digits and
  // "zz" pass the size test, and length 31 refuses them.
  const char* end = nullptr;
  // One spelling per MAC: lower case only, as macToHex writes it.
  bool upperCase = std::ranges::any_of(text, [](char c) { return c >= 'A' && c <= 'F'; });
  if (upperCase || text.size() != 2 * mac.size() ||
      ::sodium_hex2bin(mac.data(), mac.size(), text.data(), text.size(), nullptr, &length, &end) !=
          0 ||
      length != mac.size() || end != text.data() + text.size())
    return std::nullopt;
  return mac;
}

std::string randomHex(std::size_t count) {
  std::string bytes(count, '\0');
  ::randombytes_buf(bytes.data(), bytes.size());
  std::string hex(2 * count + 1, '\0');
  ::sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                   bytes.size());
  // Drops the NUL sodium_bin2hex writes: count 16 needs 33 bytes and returns 32 digits.
  hex.pop_back();
  return hex;
}

}  // namespace platform::crypto
