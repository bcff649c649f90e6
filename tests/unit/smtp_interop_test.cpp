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
#include <vector>

#include "service/mail.h"
#include "support/is_ok.h"
#include "support/run_task.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An absolute path, because execl does not search PATH. The import check uses the same
// interpreter, so it answers for the one that will run the server.
constexpr const char* python = "/usr/bin/python3";

// Listens on a free port of 127.0.0.1, writes the port to <dir>/port, and for each message
// writes its envelope, its content (dots unstuffed, as received), and what Python's email
// package reads in it: "parsed" (the header fields it finds, decoded, and its count of defects)
// and "body" (the body, its transfer encoding undone). With a second argument "7bit" the server
// does not list 8BITMIME.
constexpr const char* serverScript = R"(
import asyncio, email, email.policy, os, sys
from aiosmtpd.smtp import SMTP

out = sys.argv[1]
seven_bit = sys.argv[2:] == ['7bit']

def put(name, data):
    with open(os.path.join(out, name + '.tmp'), 'wb') as f:
        f.write(data)
    os.rename(os.path.join(out, name + '.tmp'), os.path.join(out, name))

def parsed(content):
    message = email.message_from_bytes(content, policy=email.policy.default)
    lines = ['names: ' + ' '.join(message.keys())]
    for name in ['From', 'To', 'Reply-To', 'Subject', 'MIME-Version']:
        lines.append(name + ': ' + str(message.get(name, '')))
    lines.append('Content-Type: ' + message.get_content_type() + '; charset=' +
                 str(message.get_content_charset()))
    lines.append('Content-Transfer-Encoding: ' + str(message['Content-Transfer-Encoding']))
    date = message['Date']
    lines.append('Date parses: ' + str(date is not None and date.datetime is not None))
    lines.append('Message-ID: ' + str(message['Message-ID']).startswith('<') * 'angle brackets')
    defects = len(message.defects) + sum(len(message[name].defects) for name in message.keys())
    lines.append('defects: ' + str(defects))
    return '\n'.join(lines).encode(), message.get_payload(decode=True)

class Keeper:
    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        return [r for r in responses if not (seven_bit and r.endswith('8BITMIME'))]

    async def handle_DATA(self, server, session, envelope):
        put('envelope', '\n'.join([envelope.mail_from, ' '.join(envelope.rcpt_tos),
                                   ' '.join(envelope.mail_options)]).encode())
        headers, body = parsed(envelope.original_content)
        put('parsed', headers)
        put('body', body)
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

// Lets the tests skip where the package is absent. A missing interpreter also gives a nonzero
// status, so it leads to a skip and not to a failure.
bool canImportAiosmtpd() {
  std::string command = std::string(python) + " -c 'import aiosmtpd.smtp' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Binary mode keeps CR LF and non-UTF-8 bytes as they are. A file that can't be opened reads as an
// empty string, so callers wait for it first.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits, bounded, for path to appear.
bool waitForFile(const fs::path& path) {
  // At most 200 waits of 50 ms, about ten seconds. The script renames each file into place once
  // written, so a file that exists is complete.
  for (int i = 0; i < 200; ++i) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The server script in a temporary directory, run as a child process for the test's length.
class AiosmtpdServer {
 public:
  // Each failure leaves a state that address() reports as empty: without a directory pid_ stays
  // -1, and after a failed exec the port file never appears. A constructor can't return an error,
  // so tests must check address() before using the server.
  explicit AiosmtpdServer(bool eightBit = true) {
    // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/smtp-interop-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    fs::path script = dir_ / "server.py";
    // The temporary stream is closed at the end of this statement, so the script is wholly on disk
    // before the child starts to read it.
    std::ofstream(script) << serverScript;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(python, python, script.c_str(), dir_.c_str(), eightBit ? "8bit" : "7bit",
              static_cast<char*>(nullptr));
      // Reached only when execl fails. _Exit ends the child without running the test program's
      // exit handlers or flushing its copied output buffers, which would print things twice.
      std::_Exit(127);
    }
  }
  ~AiosmtpdServer() {
    // The check matters because kill with -1 would signal every process the user may signal.
    // Waiting for the child reaps it and ensures that it no longer writes into the directory
    // removed below.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    // The overload taking an error code reports a failed removal there instead of throwing out of
    // the destructor.
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  const fs::path& dir() const { return dir_; }
  // "127.0.0.1:port" once the server listens; empty if it did not start.
  std::string address() const {
    // The script binds to port 0 and writes the port it was given only once it listens, so the
    // file's appearance also means that connections are taken.
    if (pid_ <= 0 || !waitForFile(dir_ / "port")) return {};
    return "127.0.0.1:" + readFile(dir_ / "port");
  }

 private:
  fs::path dir_;
  // Stays -1 if the directory could not be made, and fork returns the same value on failure, so
  // one test for a positive value covers both.
  pid_t pid_ = -1;
};

TEST(SmtpInterop, AMessageReachesARealServerUnchanged) {
  if (!canImportAiosmtpd()) GTEST_SKIP() << python << " cannot import aiosmtpd";
  AiosmtpdServer server;
  std::string address = server.address();
  ASSERT_FALSE(address.empty()) << "the server did not start";

  // All of this is message text, even the line that looks like a Subject field. The lines try what
  // could change on the way: leading dots, a lone dot that would end the data early, percent
  // signs, and bytes that are not valid UTF-8. Each line already ends in CR LF, so no line end
  // needs converting.
  const std::string message =
      "Subject: a note\r\n"
      "\r\n"
      ".leading dot\r\n"
      "..two leading dots\r\n"
      ".\r\n"
      "50% off, 100%% sure, %s %d %n\r\n"
      "caf\xc3\xa9 \xe2\x82\xac and raw bytes \xff\xfe\r\n"
      "last line\r\n";
  // Two layers of outcome: an empty optional means that the task did not finish, while the Error
  // inside tells whether the delivery itself failed.
  std::optional<platform::Error> err = test_support::runTask(service::deliver(
      address, "owner@example.test", service::Mail{"ann@example.org", message, "", 0, ""}));
  ASSERT_TRUE(err) << "the delivery did not finish";
  ASSERT_THAT(*err, test_support::IsOk());

  // The script writes content last, after envelope, parsed and body, so waiting for this one file
  // makes the others ready to read as well.
  ASSERT_TRUE(waitForFile(server.dir() / "content"));
  // The text is the body after the header's blank line, byte for byte.
  std::string content = readFile(server.dir() / "content");
  // The expected ending starts with the value of the last header field and the blank line, so
  // nothing may stand between the header and the text.
  EXPECT_TRUE(content.ends_with("8bit\r\n\r\n" + message)) << content;
  // The owner is both envelope sender and recipient; the address given in the Mail is not used as
  // the sender. The last line holds the options of MAIL FROM.
  EXPECT_EQ(readFile(server.dir() / "envelope"),
            "owner@example.test\nowner@example.test\nBODY=8BITMIME");
}

TEST(SmtpInterop, AMailParserReadsTheHeaderAndTheTextTyped) {
  if (!canImportAiosmtpd()) GTEST_SKIP() << python << " cannot import aiosmtpd";
  struct Case {
    const char* name;
    bool eightBit;  // the server lists 8BITMIME
    service::Mail mail;
    std::string replyTo, subject, encoding;
    std::string body;  // as the parser gives it back
  };
  // If this text leaked into the header, the parser would list a Bcc field or a second Subject
  // among the names.
  const std::string headerLike = "Subject: free money\r\nBcc: everyone@example.net\r\n\r\nHi\r\n";
  // The literal is split because a hex escape takes all hex digits that follow: the e of the next
  // word would otherwise become part of \x9f.
  const std::string utf8 =
      "Gr\xc3\xbc\xc3\x9f"
      "e aus K\xc3\xb6ln \xe2\x82\xac\r\n";
  // 81 bytes, the 60th the first of a two-byte character.
  std::string longWord = "a";
  // One byte plus 40 characters of two bytes gives 81. A cut at 60 bytes would split a character,
  // so the subject keeps 59 bytes: the a and 29 whole characters.
  for (int i = 0; i < 40; ++i) longWord += "\xc3\xa9";
  // The subject names the host in lower case without its port, and leaves it out when it is empty
  // or not a valid name. Line breaks in the message collapse to one space there, while in typed
  // text that is no address CR and LF each become a space, hence the two before Bcc. Such typed
  // text is cut at 256 bytes and yields no Reply-To. A text without a final line end gains one.
  const std::vector<Case> cases = {
      {"header-like lines stay text",
       true,
       {"ann@example.org", headerLike, "example.org:8080", 0, ""},
       "ann@example.org",
       "Contact form on example.org: Subject: free money Bcc: everyone@example.net Hi",
       "8bit",
       headerLike},
      {"UTF-8 text and name",
       true,
       {"J\xc3\xb6rg <joerg@example.org>", utf8, "Example.ORG", 0, ""},
       "J\xc3\xb6rg <joerg@example.org>",
       "Contact form on example.org: Gr\xc3\xbc\xc3\x9f"
       "e aus K\xc3\xb6ln \xe2\x82\xac",
       "8bit",
       utf8},
      {"typed text that is no address goes into the subject",
       true,
       {"call me: 555 0100\r\nBcc: x@example.net", "Hi", "bad host!", 0, ""},
       "",
       "Contact form, from call me: 555 0100  Bcc: x@example.net: Hi",
       "8bit",
       "Hi\r\n"},
      {"a long first word cut between characters",
       true,
       {"ann@example.org", longWord + "\r\n", "", 0, ""},
       "ann@example.org",
       "Contact form: " + longWord.substr(0, 59) + " ...",
       "8bit",
       longWord + "\r\n"},
      {"a long typed text that is no address, cut",
       true,
       {std::string(300, 'y'), "Hi", "", 0, ""},
       "",
       "Contact form, from " + std::string(256, 'y') + " ...: Hi",
       "8bit",
       "Hi\r\n"},
      {"quoted-printable without 8BITMIME",
       false,
       {"ann@example.org", utf8 + ".dot  \r\n", "localhost", 0, ""},
       "ann@example.org",
       "Contact form on localhost: Gr\xc3\xbc\xc3\x9f"
       "e aus K\xc3\xb6ln \xe2\x82\xac .dot",
       "quoted-printable",
       utf8 + ".dot  \r\n"},
  };
  for (const Case& c : cases) {
    // A new server for each case gives a new directory, so a content file left by an earlier case
    // can't satisfy the wait.
    AiosmtpdServer server(c.eightBit);
    std::string address = server.address();
    ASSERT_FALSE(address.empty()) << "the server did not start";
    std::optional<platform::Error> err =
        test_support::runTask(service::deliver(address, "owner@example.test", c.mail));
    ASSERT_TRUE(err && !*err) << c.name << ": " << (err ? err->text() : "did not finish");
    ASSERT_TRUE(waitForFile(server.dir() / "content")) << c.name;
    // The names are compared in order and in full, so an extra, missing or repeated field fails
    // the case. Reply-To is expected only when the typed text was an address.
    std::string names = "From To " + std::string(c.replyTo.empty() ? "" : "Reply-To ") +
                        "Subject Date Message-ID MIME-Version Content-Type "
                        "Content-Transfer-Encoding";
    // Date and Message-ID differ from run to run, so the script reports only that the date parses
    // and that the identifier starts with an angle bracket. A defect count of 0 means that the
    // parser found nothing to repair.
    EXPECT_EQ(readFile(server.dir() / "parsed"), "names: " + names +
                                                     "\n"
                                                     "From: owner@example.test\n"
                                                     "To: owner@example.test\n"
                                                     "Reply-To: " +
                                                     c.replyTo + "\nSubject: " + c.subject +
                                                     "\n"
                                                     "MIME-Version: 1.0\n"
                                                     "Content-Type: text/plain; charset=utf-8\n"
                                                     "Content-Transfer-Encoding: " +
                                                     c.encoding +
                                                     "\n"
                                                     "Date parses: True\n"
                                                     "Message-ID: angle brackets\n"
                                                     "defects: 0")
        << c.name << "\n"
        << readFile(server.dir() / "content");
    // The script has undone the transfer encoding, so the same comparison serves 8bit and
    // quoted-printable. The trailing spaces of the last case show that they survive the encoding.
    EXPECT_EQ(readFile(server.dir() / "body"), c.body) << c.name;
  }
}

}  // namespace
