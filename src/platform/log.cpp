#include "platform/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace platform::log {

std::string formatLine(std::time_t t, std::string_view message) {
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[32];
  std::size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line(stamp, n);
  line += message;
  if (line.empty() || line.back() != '\n') line += '\n';
  return line;
}

void print(std::string_view message) {
  std::string line = formatLine(std::time(nullptr), message);
  const char* p = line.data();
  std::size_t left = line.size();
  // One write normally takes the whole line; the loop only covers a short write to a pipe.
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void fatal(std::string_view message) {
  print(message);
  std::_Exit(1);
}

}  // namespace platform::log
