// Random bits for names that must not clash (temporary files, revision ids), drawn without a
// system call: each thread starts its own generator from the kernel's bits once. Not for secrets.
#pragma once

#include <cstdint>

namespace platform {

// 64 random bits.
std::uint64_t randomBits();

}  // namespace platform
