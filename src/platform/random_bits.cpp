#include "platform/random_bits.h"

#include <sys/random.h>
#include <unistd.h>

#include <chrono>

namespace platform {
namespace {

// A 64-bit mixing generator: fast, and from any starting state a sequence of full period.
std::uint64_t next(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
  z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
  return z ^ (z >> 31);
}

// Where a thread's sequence starts: bits from the kernel.
std::uint64_t startingState() {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, 0) == sizeof bits) return bits;
  // Never expected; the callers' O_EXCL and locks still keep names apart.
  return (static_cast<std::uint64_t>(::getpid()) << 32) ^ static_cast<std::uint64_t>(::gettid()) ^
         static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

}  // namespace

std::uint64_t randomBits() {
  thread_local std::uint64_t state = startingState();
  return next(state);
}

}  // namespace platform
