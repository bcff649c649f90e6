/*
 * Runs the password program in a child process and gathers its exit status and output. Its
 * standard streams are files in a temporary directory, so the parent can simply wait: no pipe can
 * fill up and block the child. Directory and file mask are changed only in the child, leaving the
 * test process as it was.
 */
#include "support/passwd.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/temp_dir.h"

namespace test_support {

const char* passwdBinary() { return BRINDLE_PASSWD_BINARY; }

ProgramResult runPasswd(const std::filesystem::path& dir, const std::string& input,
                        const std::vector<std::string>& args, mode_t mask) {
  TempDir files;
  files.write("stdin", input);
  std::string in = (files.path() / "stdin").string(), out = (files.path() / "stdout").string(),
              err = (files.path() / "stderr").string();
  // The environment is built from nothing, so the caller's shell settings cannot change the
  // outcome.
  std::vector<std::string> environment = {"PATH=/usr/bin:/bin"};
  // A sanitizer build reports where the test run says.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name))
      environment.push_back(std::string(name) + "=" + value);
  }
  std::vector<std::string> argvText = {BRINDLE_PASSWD_BINARY};
  argvText.insert(argvText.end(), args.begin(), args.end());
  pid_t pid = ::fork();
  if (pid == 0) {
    // Exit status 127 stands both for a directory that cannot be entered and for a program that
    // cannot be started.
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    ::umask(mask);
    int i = ::open(in.c_str(), O_RDONLY);
    // The mask already applies here: 0644 under 077 creates the file as 0600, which the parent can
    // still read.
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(i, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    std::vector<char*> argv;
    // execve takes bare pointers into these strings and a null pointer at the end of the list.
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& v : environment) envp.push_back(v.data());
    envp.push_back(nullptr);
    ::execve(BRINDLE_PASSWD_BINARY, argv.data(), envp.data());
    ::_exit(127);
  }
  ProgramResult result;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int status = 0;
  // Polls without blocking so that the deadline can be checked. A child that overruns is killed
  // and then reaped, and the result keeps its status of -1 and empty texts.
  while (::waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A child ended by signal 11, for example, gives 139.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.output = files.read("stdout");
  result.errors = files.read("stderr");
  return result;
}

}  // namespace test_support
