// build/brindle as a child process in a working directory of the test's, with its standard
// output and standard error collected in files.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace test_support {

using namespace std::chrono_literals;

class ServerProcess {
 public:
  // Starts the server in dir with exactly the environment env (each "NAME=value") plus PATH
  // (and the sanitizers' options, for a sanitizer build).
  ServerProcess(const std::filesystem::path& dir, const std::vector<std::string>& env = {});
  // Ends the server (by its PID) if it still runs.
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  pid_t pid() const { return pid_; }
  std::string standardError() const;
  std::string standardOutput() const;
  // Waits until standard error holds text; false after limit.
  bool waitForLog(const std::string& text, std::chrono::milliseconds limit = 10s) const;
  // Waits until standard output holds text; false after limit.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds limit = 10s) const;
  // Waits until 127.0.0.1:port takes connections; false after limit.
  bool waitForPort(int port, std::chrono::milliseconds limit = 10s) const;
  // The exit status once the process has ended, or nothing after limit.
  std::optional<int> waitForExit(std::chrono::milliseconds limit = 10s);
  // Caps the running server's descriptors at the number it holds now plus spare.
  bool limitOpenFiles(unsigned spare);

 private:
  TempDir logs_;
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// A copy of the sample deployment (site/) whose .env sets PORT to a free port.
struct SiteCopy {
  SiteCopy();
  // Makes the view page show a page's text as written (x-links), as tests of the text itself
  // want it, in place of the sample's Markdown.
  void viewAsPlainText();
  TempDir dir;
  int port;
};

// The server running on a copy of the sample site.
struct RunningSite {
  RunningSite();
  SiteCopy site;
  ServerProcess server;
  bool ready;  // the start line was logged and the port takes connections
  int port() const { return site.port; }
};

}  // namespace test_support
