#include "platform/log.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/fs/file.h"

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
  // One write normally takes the whole line; writeAll only matters for a short write to a pipe.
  // A log that can't be written has nowhere to report that.
  static_cast<void>(
      writeAll(STDERR_FILENO, formatLine(std::time(nullptr), message), "standard error"));
}

void fatal(std::string_view message) {
  print(message);
  std::_Exit(1);
}

}  // namespace platform::log
