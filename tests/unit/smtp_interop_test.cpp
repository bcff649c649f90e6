// Delivery to an SMTP server written elsewhere: the Debian package python3-aiosmtpd, run as a
// child process on 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "service/mail.h"
#include "support/is_ok.h"
#include "support/run_task.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* python = "/usr/bin/python3";

// Listens on a free port of 127.0.0.1, writes the port to <dir>/port, and for each message
// writes its envelope and then its content (dots unstuffed, as received) to <dir>.
constexpr const char* serverScript = R"(
import asyncio, os, sys
from aiosmtpd.smtp import SMTP

out = sys.argv[1]

def put(name, data):
    with open(os.path.join(out, name + '.tmp'), 'wb') as f:
        f.write(data)
    os.rename(os.path.join(out, name + '.tmp'), os.path.join(out, name))

class Keeper:
    async def handle_DATA(self, server, session, envelope):
        put('envelope', '\n'.join([envelope.mail_from, ' '.join(envelope.rcpt_tos),
                                   ' '.join(envelope.mail_options)]).encode())
        put('content', envelope.original_content)
        return '250 2.0.0 kept'

async def main():
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: SMTP(Keeper(), hostname='relay.test'),
                                      '127.0.0.1', 0)
    put('port', str(server.sockets[0].getsockname()[1]).encode())
    await asyncio.sleep(120)  # the test ends the server sooner; this bounds a forgotten one

asyncio.run(main())
)";

bool canImportAiosmtpd() {
  std::string command = std::string(python) + " -c 'import aiosmtpd.smtp' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits, bounded, for path to appear.
bool waitForFile(const fs::path& path) {
  for (int i = 0; i < 200; ++i) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The server script in a temporary directory, run as a child process for the test's length.
class AiosmtpdServer {
 public:
  AiosmtpdServer() {
    char pattern[] = "/tmp/smtp-interop-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    fs::path script = dir_ / "server.py";
    std::ofstream(script) << serverScript;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(python, python, script.c_str(), dir_.c_str(), static_cast<char*>(nullptr));
      std::_Exit(127);
    }
  }
  ~AiosmtpdServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  const fs::path& dir() const { return dir_; }
  // "127.0.0.1:port" once the server listens; empty if it did not start.
  std::string address() const {
    if (pid_ <= 0 || !waitForFile(dir_ / "port")) return {};
    return "127.0.0.1:" + readFile(dir_ / "port");
  }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
};

TEST(SmtpInterop, AMessageReachesARealServerUnchanged) {
  if (!canImportAiosmtpd()) GTEST_SKIP() << python << " cannot import aiosmtpd";
  AiosmtpdServer server;
  std::string address = server.address();
  ASSERT_FALSE(address.empty()) << "the server did not start";

  const std::string message =
      "Subject: a note\r\n"
      "\r\n"
      ".leading dot\r\n"
      "..two leading dots\r\n"
      ".\r\n"
      "50% off, 100%% sure, %s %d %n\r\n"
      "caf\xc3\xa9 \xe2\x82\xac and raw bytes \xff\xfe\r\n"
      "last line\r\n";
  std::optional<platform::Error> err = test_support::runTask(
      service::deliver(address, "owner@example.test", service::Mail{"ann@example.org", message}));
  ASSERT_TRUE(err) << "the delivery did not finish";
  ASSERT_THAT(*err, test_support::IsOk());

  ASSERT_TRUE(waitForFile(server.dir() / "content"));
  EXPECT_EQ(readFile(server.dir() / "content"), message);
  EXPECT_EQ(readFile(server.dir() / "envelope"),
            "owner@example.test\nowner@example.test\nBODY=8BITMIME");
}

}  // namespace
