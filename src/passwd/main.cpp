// brindle-passwd: sets the owner's password of the site in the working directory, which makes
// the site owner-edited (see model/owner.h). It reads the password from the terminal, twice and
// without echo, or else the first line of standard input.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "model/owner.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/file.h"

namespace {

constexpr std::string_view program = "brindle-passwd";

void say(std::string_view text) {
  static_cast<void>(platform::writeAll(STDERR_FILENO, text, "standard error"));
}

// One line of fd, without its line break (nor a carriage return before it); nothing when the
// input ends before a byte came. Read a byte at a time, so nothing after the line is taken.
std::optional<std::string> readLine(int fd) {
  std::string line;
  bool any = false;
  for (char c;;) {
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    any = true;
    if (c == '\n') break;
    line += c;
  }
  if (!any) return std::nullopt;
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

// The terminal's settings while echo is off, for the signal handler to put back.
termios savedTerminal;
volatile sig_atomic_t echoOff = 0;

// Every change takes effect at once and keeps what was typed ahead (TCSAFLUSH would discard it).
void restoreTerminal() {
  if (echoOff) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
  echoOff = 0;
}

void onSignal(int signal) {
  restoreTerminal();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

[[noreturn]] void fail(std::string_view message, int status = 1) {
  restoreTerminal();
  say(std::string(program) + ": " + std::string(message) + "\n");
  ::_exit(status);
}

// Turns the terminal's echo off (line ends still show) until restoreTerminal.
void hideTyping() {
  if (::tcgetattr(STDIN_FILENO, &savedTerminal) != 0) fail("can't read the terminal's settings");
  termios quiet = savedTerminal;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(signal, onSignal);
  echoOff = 1;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0) fail("can't turn the terminal's echo off");
}

// A line typed at the terminal after prompt.
std::string ask(std::string_view prompt) {
  say(prompt);
  std::optional<std::string> line = readLine(STDIN_FILENO);
  if (!line) fail("no password given");
  return *line;
}

std::string readPassword() {
  if (!::isatty(STDIN_FILENO)) return readLine(STDIN_FILENO).value_or("");
  // Echo goes off before the first prompt shows, so what is typed on seeing it is never shown,
  // and stays off until after the second line, so nothing typed between the two is either.
  hideTyping();
  std::string password = ask("New password: ");
  bool same = ask("Retype the new password: ") == password;
  restoreTerminal();
  if (!same) fail("the passwords do not match");
  return password;
}

// The working directory, when it is a site's folder (it holds templates/ and data/): a password
// set anywhere else would leave the real site open while saying it is closed.
std::filesystem::path siteFolder(const model::Site& site) {
  std::error_code error;
  std::filesystem::path here = std::filesystem::current_path(error);
  if (error) fail("can't tell the current folder: " + error.message());
  if (!std::filesystem::is_directory(here / site.templatesDir(), error) ||
      !std::filesystem::is_directory(here / site.dataDir(), error))
    fail(here.string() + " is not a site's folder (it needs templates/ and data/); run " +
         std::string(program) + " in the folder the server runs in, e.g. cd /var/lib/brindle");
  return here;
}

}  // namespace

int main(int argc, char**) {
  if (argc > 1) fail("takes no arguments; run it in the site's folder", 2);
  const model::Site site;  // the working directory
  std::filesystem::path folder = siteFolder(site);
  if (platform::Error err = platform::crypto::initialize()) fail(err.text());
  std::string password = readPassword();
  if (platform::Error err = model::SetPassword(site, password)) fail(err.text());
  say(std::string(program) + ": the owner's password is set in " +
      (folder / site.ownerFile()).string() + "; only the owner may edit this site\n");
  return 0;
}
