/*
 * Runs the server binary as a child of the test and watches it from outside: its output goes to
 * files in logs_, which waitForLog and waitForOutput read again through poll until a text turns
 * up. waitForExit and the destructor share reaped_, so an ended process is not waited for twice.
 * SiteCopy makes the folder and picks the port, and RunningSite puts a server on them and waits
 * for it to be ready.
 */
#include "support/server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "support/http_client.h"

namespace test_support {
namespace {

// Checks about every 20 ms and once more at the deadline, so even a limit of 0 gets one try.
template <typename Check>
bool poll(std::chrono::milliseconds limit, Check check) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return check();
}

}  // namespace

ServerProcess::ServerProcess(const std::filesystem::path& dir,
                             const std::vector<std::string>& env) {
  std::vector<std::string> environment = env;
  environment.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
  // A sanitizer build of the server reports where the test run says.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name))
      environment.push_back(std::string(name) + "=" + value);
  }
  std::string out = (logs_.path() / "stdout").string(), err = (logs_.path() / "stderr").string();
  pid_ = ::fork();
  if (pid_ == 0) {
    // _exit ends the child without running the test program's exit handlers or flushing its copied
    // buffers.
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    std::vector<char*> envp;
    for (auto& s : environment) envp.push_back(s.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(BRINDLE_BINARY), nullptr};
    ::execve(BRINDLE_BINARY, argv, envp.data());
    ::_exit(127);
  }
}

ServerProcess::~ServerProcess() {
  // Once reaped, the PID may belong to another process, so it must not be signalled.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string ServerProcess::standardError() const { return logs_.read("stderr"); }
std::string ServerProcess::standardOutput() const { return logs_.read("stdout"); }

bool ServerProcess::waitForLog(const std::string& text, std::chrono::milliseconds limit) const {
  return poll(limit, [&] { return standardError().find(text) != std::string::npos; });
}

bool ServerProcess::waitForOutput(const std::string& text, std::chrono::milliseconds limit) const {
  return poll(limit, [&] { return standardOutput().find(text) != std::string::npos; });
}

bool ServerProcess::waitForPort(int port, std::chrono::milliseconds limit) const {
  return poll(limit, [&] { return Connection("127.0.0.1", port).connected(); });
}

std::optional<int> ServerProcess::waitForExit(std::chrono::milliseconds limit) {
  // The system hands out a status once, so a second call after success returns nothing.
  if (reaped_) return std::nullopt;
  int status = 0;
  bool ended = poll(limit, [&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; });
  if (!ended) return std::nullopt;
  reaped_ = true;
  // A server killed by SIGKILL, signal 9, gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool ServerProcess::limitOpenFiles(unsigned spare) {
  std::error_code ec;
  unsigned open = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++open;
  if (ec || open == 0) return false;
  // With 12 descriptors open and a spare of 3 the limit is 15, for the soft and hard value alike.
  rlimit limit{open + spare, open + spare};
  return ::prlimit(pid_, RLIMIT_NOFILE, &limit, nullptr) == 0;
}

SiteCopy::SiteCopy() : port(freePort()) {
  std::filesystem::copy(BRINDLE_SITE_DIR, dir.path(), std::filesystem::copy_options::recursive);
  // Written after the copy, so it replaces any .env that came with the sample.
  dir.write(".env", "PORT=" + std::to_string(port) + "\n");
}

void SiteCopy::viewAsPlainText() {
  std::filesystem::copy_file(BRINDLE_PLAIN_VIEW, dir.path() / "templates/view.html",
                             std::filesystem::copy_options::overwrite_existing);
}

// Members are destroyed in reverse order, so the server is killed before its folder is removed.
RunningSite::RunningSite() : server(site.dir.path()) {
  ready = server.waitForLog("Start Brindle server") && server.waitForPort(site.port);
}

}  // namespace test_support
