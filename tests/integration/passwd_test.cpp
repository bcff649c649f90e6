// brindle-passwd as the site's owner runs it: from a terminal, or with the password piped in.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/crypto/crypto.h"
#include "support/files.h"
#include "support/passwd.h"
#include "support/temp_dir.h"

namespace ts = test_support;
namespace fs = std::filesystem;
using ts::folderNames;
using ts::modeOf;
using namespace std::chrono_literals;

namespace {

// The hash .owner holds, without its line break; "" when the file is not one line.
std::string storedHash(const ts::TempDir& dir) {
  std::string content = dir.read(".owner");
  // The first line break must also be the last character: in "a\nb\n" it is found at 1, not at 3,
  // and the result is "". Empty content already fails ends_with, so size() - 1 cannot wrap around
  // here.
  if (!content.ends_with('\n') || content.find('\n') != content.size() - 1) return "";
  return content.substr(0, content.size() - 1);
}

// A site's folder: brindle-passwd works only where templates/ and data/ are.
class Passwd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(platform::crypto::initialize());
    fs::create_directory(dir.path() / "templates");
    fs::create_directory(dir.path() / "data");
  }
  ts::TempDir dir;
  const std::vector<std::string> siteOnly = {"data", "templates"};
  const std::vector<std::string> siteAndOwner = {".owner", "data", "templates"};
};

// brindle-passwd on a terminal of its own: what it showed there, and how it ended.
struct TerminalSession {
  std::string transcript;
  // Stays -1 when the fork fails or the program has to be killed at the deadline, a value no real
  // exit can give.
  int status = -1;
};

// Runs brindle-passwd in dir on a new terminal and types each line once the text before it
// has appeared there.
TerminalSession typeAtTerminal(const fs::path& dir,
                               const std::vector<std::pair<std::string, std::string>>& steps) {
  TerminalSession session;
  // A short fixed environment, plus whichever sanitizer settings the test run has, so that an
  // instrumented program behaves as the tests do.
  std::vector<std::string> environment = {"PATH=/usr/bin:/bin"};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name))
      environment.push_back(std::string(name) + "=" + value);
  }
  // These pointers lead into the strings of environment, so that vector must be complete before
  // the first one is taken; growing it later could move the strings. All of it is ready before the
  // fork, which leaves the child little to do before execve.
  std::vector<char*> envp;
  for (auto& v : environment) envp.push_back(v.data());
  envp.push_back(nullptr);
  int master = -1;
  // The child gets the new terminal as its standard input, output and error and as its controlling
  // terminal. The parent keeps the master end, where it reads what is shown and writes what is
  // typed.
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return session;
  if (pid == 0) {
    // _exit skips the exit handlers and buffered output that the child copied from the test
    // process.
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    char* argv[] = {const_cast<char*>(ts::passwdBinary()), nullptr};
    ::execve(ts::passwdBinary(), argv, envp.data());
    ::_exit(127);
  }
  // One deadline for the whole session: the steps, the final read and the wait for the exit all
  // share these 20 seconds.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  // Reads what the terminal shows until it holds text (or, for "", until the program is done).
  auto readUntil = [&](const std::string& text) {
    // The search covers the whole transcript, so a prompt that is already there matches at once.
    // Steps therefore need prompts that differ, as "New password: " and "Retype the new password:
    // " do, down to the capital N.
    while (text.empty() || session.transcript.find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{master, POLLIN, 0};
      // Checking left first matters, because poll takes a negative timeout as no limit at all.
      if (left <= 0ms || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[512];
      ssize_t n = ::read(master, buf, sizeof buf);
      // On Linux, reading the master fails with EIO once the other end is closed, so an error
      // counts as the end just like 0. That is success only for a caller waiting for the end; a
      // prompt that never came gives false.
      if (n <= 0) return text.empty();  // the terminal closed with the program
      session.transcript.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  };
  for (const auto& [prompt, line] : steps) {
    // Typing before the prompt could put the password on the terminal while echo is still on.
    // After a break the function still collects the remaining output and the status, which the
    // tests print on failure.
    if (!readUntil(prompt)) break;
    std::string typed = line + "\n";
    if (::write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) break;
  }
  // Picks up what follows the last typed line, such as an error message, and keeps the program
  // from blocking on output nobody reads.
  readUntil("");
  ::close(master);
  int status = 0;
  // Polls every 10 ms instead of blocking, so that a program that hangs is killed and reaped at
  // the deadline.
  while (::waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return session;
    }
    ::usleep(10000);
  }
  // Death by a signal is reported as a shell does it: signal 11 gives 139.
  session.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return session;
}

}  // namespace

TEST_F(Passwd, RefusesAPasswordShorterThanTenCharactersAndWritesNothing) {
  struct Case {
    std::string name, input;
  };
  const std::vector<Case> cases = {
      {"nothing at all", ""},
      {"an empty line", "\n"},
      {"nine characters", "123456789\n"},
      {"nine characters in eleven bytes", "Grüße1234\n"},
      {"ten only with the line break", "123456789\r\n"},
      {"ten only with the second line", "12345\n67890\n"},
  };
  for (const auto& c : cases) {
    ts::ProgramResult run = ts::runPasswd(dir.path(), c.input);
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.errors, "brindle-passwd: the password must have at least 10 characters\n")
        << c.name;
    EXPECT_EQ(run.output, "") << c.name;
    EXPECT_EQ(folderNames(dir.path()), siteOnly) << c.name;
  }
}

TEST_F(Passwd, WritesAnArgon2idHashOfTheFirstLineWithMode0600) {
  // Ten characters in more bytes than that; a carriage return before the line break is no part.
  const std::string password = "Grüße 1234";
  ts::ProgramResult run = ts::runPasswd(dir.path(), password + "\r\nsecond line\n", {}, 0);
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.errors, "brindle-passwd: the owner's password is set in " +
                            (fs::canonical(dir.path()) / ".owner").string() +
                            "; only the owner may edit this site\n");
  EXPECT_EQ(folderNames(dir.path()), siteAndOwner);  // no temporary left
  EXPECT_EQ(modeOf(dir.path() / ".owner"), 0600);    // even with no file-creation mask at all
  std::string hash = storedHash(dir);
  EXPECT_TRUE(hash.starts_with("$argon2id$v=19$m=65536,t=2,p=1$")) << hash;
  EXPECT_TRUE(platform::crypto::verifyPassword(hash, password));
  EXPECT_FALSE(platform::crypto::verifyPassword(hash, password + "\r"));
}

TEST_F(Passwd, RunningItAgainReplacesThePassword) {
  ASSERT_EQ(ts::runPasswd(dir.path(), "first password\n").status, 0);
  std::string first = storedHash(dir);
  fs::permissions(dir.path() / ".owner", fs::perms(0644));
  ASSERT_EQ(ts::runPasswd(dir.path(), "second password\n").status, 0);
  std::string second = storedHash(dir);
  EXPECT_NE(first, second);
  EXPECT_TRUE(platform::crypto::verifyPassword(second, "second password"));
  EXPECT_EQ(modeOf(dir.path() / ".owner"), 0600);
  EXPECT_EQ(folderNames(dir.path()), siteAndOwner);

  // A refused password leaves the file as it was.
  EXPECT_EQ(ts::runPasswd(dir.path(), "short\n").status, 1);
  EXPECT_EQ(storedHash(dir), second);
}

TEST_F(Passwd, TakesNoArguments) {
  // The password is long enough to be accepted, so only the argument can be the reason for
  // refusal. Status 2 sets this apart from a refused password, which gives 1.
  ts::ProgramResult run = ts::runPasswd(dir.path(), "long enough password\n", {"--help"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.errors.find("takes no arguments"), std::string::npos) << run.errors;
  EXPECT_FALSE(fs::exists(dir.path() / ".owner"));
}

TEST_F(Passwd, RefusesAFolderThatIsNoSiteAndWritesNothing) {
  struct Case {
    std::string name;
    std::vector<std::string> folders, files;
  };
  const std::vector<Case> cases = {
      {"an empty folder", {}, {}},
      {"templates/ only", {"templates"}, {}},
      {"data/ only", {"data"}, {}},
      {"data as a file", {"templates"}, {"data"}},
  };
  for (const auto& c : cases) {
    ts::TempDir elsewhere;
    for (const auto& name : c.folders) fs::create_directory(elsewhere.path() / name);
    for (const auto& name : c.files) elsewhere.write(name, "");
    ts::ProgramResult run = ts::runPasswd(elsewhere.path(), "long enough password\n");
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.errors, "brindle-passwd: " + fs::canonical(elsewhere.path()).string() +
                              " is not a site's folder (it needs templates/ and data/); run "
                              "brindle-passwd in the folder the server runs in, e.g. cd "
                              "/var/lib/brindle\n")
        << c.name;
    EXPECT_FALSE(fs::exists(elsewhere.path() / ".owner")) << c.name;
  }
}

TEST_F(Passwd, FromATerminalAsksTwiceWithoutEcho) {
  const std::string password = "correct horse battery";
  TerminalSession ok = typeAtTerminal(
      dir.path(), {{"New password: ", password}, {"Retype the new password: ", password}});
  EXPECT_EQ(ok.status, 0) << ok.transcript;
  // The transcript holds everything the terminal showed, echoed typing included, so a word from
  // the middle of the password would turn up here if echo were on.
  EXPECT_EQ(ok.transcript.find("horse"), std::string::npos) << ok.transcript;
  EXPECT_TRUE(platform::crypto::verifyPassword(storedHash(dir), password));

  // Without this the file from the first session would still be there, and the last check could
  // not show that the mismatch wrote nothing.
  fs::remove(dir.path() / ".owner");
  TerminalSession mismatch = typeAtTerminal(
      dir.path(), {{"New password: ", password}, {"Retype the new password: ", password + "!"}});
  EXPECT_EQ(mismatch.status, 1) << mismatch.transcript;
  EXPECT_NE(mismatch.transcript.find("brindle-passwd: the passwords do not match"),
            std::string::npos)
      << mismatch.transcript;
  EXPECT_EQ(mismatch.transcript.find("horse"), std::string::npos) << mismatch.transcript;
  EXPECT_FALSE(fs::exists(dir.path() / ".owner"));
}

// Echo is off before the first prompt shows and stays off through the second, and turning it
// off keeps what was typed ahead: both lines typed at once, on seeing the first prompt, set the
// password unseen.
TEST_F(Passwd, AtATerminalKeepsWhatIsTypedAheadAndNeverShowsIt) {
  const std::string password = "correct horse battery";
  TerminalSession session =
      typeAtTerminal(dir.path(), {{"New password: ", password + "\n" + password}});
  EXPECT_EQ(session.status, 0) << session.transcript;
  EXPECT_NE(session.transcript.find("Retype the new password: "), std::string::npos)
      << session.transcript;
  EXPECT_EQ(session.transcript.find("horse"), std::string::npos) << session.transcript;
  EXPECT_TRUE(platform::crypto::verifyPassword(storedHash(dir), password));
}
