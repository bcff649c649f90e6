// A process's memory as /proc tells it, for tests that bound what an operation costs.
#pragma once

#include <sys/types.h>
#include <cstddef>
#include <string>

namespace test_support {

// A sanitizer's allocator keeps freed memory back and pads what it hands out, and its checks
// multiply the CPU time, so neither figure says anything of the server's own there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool sanitized = true;
#else
inline constexpr bool sanitized = false;
#endif

// A value in bytes from /proc/pid/status ("VmRSS", "VmHWM"); 0 when it can't be read.
std::size_t statusBytes(pid_t pid, const std::string& key);

// Starts pid's peak (VmHWM) afresh from its present size; false where the system won't.
bool resetPeak(pid_t pid);

}  // namespace test_support
