/*
 * Reads and resets a process's memory figures through its text files under /proc.
 */
#include "support/memory.h"

#include <fstream>

namespace test_support {

std::size_t statusBytes(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(key + ":")) return std::stoul(line.substr(key.size() + 1)) * 1024;
  return 0;
}

bool resetPeak(pid_t pid) {
  std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
  clear << "5";
  // The stream buffers, so it takes the flush to bring a refused write into good().
  clear.flush();
  return clear.good();
}

}  // namespace test_support
