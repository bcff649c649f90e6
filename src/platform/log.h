// The shared logger: lines on standard error as "YYYY/MM/DD HH:MM:SS message", local time.
// Every line goes out in one write(2), so lines from concurrent requests never interleave.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace platform::log {

// Writes one log line; a newline is added unless the message ends with one.
void print(std::string_view message);

// Writes one log line and ends the process at once with exit status 1.
[[noreturn]] void fatal(std::string_view message);

// The line print writes for message at time t.
std::string formatLine(std::time_t t, std::string_view message);

}  // namespace platform::log
