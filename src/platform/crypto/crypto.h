// Password hashing, message authentication and key derivation, all from libsodium: argon2id for
// passwords, HMAC-SHA256 for messages, BLAKE2b for keys. No cryptography is written here.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform::crypto {

// Readies the library; called once at start-up, before any other function here.
Error initialize();

// An argon2id hash of password with the library's interactive limits, in its text form
// ("$argon2id$v=19$m=65536,t=2,p=1$salt$hash", a fresh random salt each time). Slow and
// memory-hungry by design (a tenth of a second and 64 MiB): never called on an event loop.
Result<std::string> hashPassword(std::string_view password);

// True when hash is an argon2id hash in the text form hashPassword returns.
bool isPasswordHash(std::string_view hash);

// True when password is the one hash was made from. As slow as hashPassword.
bool verifyPassword(const std::string& hash, std::string_view password);

using Key = std::array<unsigned char, 32>;
using Mac = std::array<unsigned char, 32>;

// A key for purpose derived from secret: the same secret and purpose give the same key, a
// change to either an unrelated one.
Key deriveKey(std::string_view secret, std::string_view purpose);

// The HMAC-SHA256 of message under key.
Mac authenticate(const Key& key, std::string_view message);

// True when mac is message's HMAC-SHA256 under key, compared in constant time.
bool verifyMac(const Mac& mac, const Key& key, std::string_view message);

// mac as 64 lower-case hexadecimal digits, and back; nothing for any other text.
std::string macToHex(const Mac& mac);
std::optional<Mac> macFromHex(std::string_view text);

// count random bytes from the system's generator, as 2 * count lower-case hexadecimal digits.
std::string randomHex(std::size_t count);

}  // namespace platform::crypto
