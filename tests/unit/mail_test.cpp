/*
 * Runs mail delivery against a scripted SMTP relay on the local machine and compares the exact
 * bytes the relay received. Standard error is captured around a delivery, because failures are
 * expected both in the returned error and as one log line. The last test shares one io_context
 * among several threads to show that deliveries do not disturb each other.
 */
#include "service/mail.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/scripted_relay.h"

namespace {

using namespace std::chrono_literals;
using platform::Error;
using service::Mail;
using test_support::RelayScript;
using test_support::runClient;
using test_support::ScriptedRelay;

constexpr const char* owner = "owner@example.test";
const platform::smtp::Limits shortLimits{5s, 300ms};

// Collects what is written to standard error (where the log goes) while it lives.
class StderrCapture {
 public:
  // Keeps a duplicate of the real standard error and then points the descriptor at a temporary
  // file, so output is caught whichever way it is written.
  StderrCapture() : file_(std::tmpfile()) {
    // Anything still buffered belongs to the time before the capture and must go to the old
    // target.
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(::fileno(file_), STDERR_FILENO);
  }
  // Puts standard error back even if a test leaves early on a failed assertion.
  ~StderrCapture() {
    restore();
    std::fclose(file_);
  }

  // Stops capturing and returns what was written.
  std::string finish() {
    // Restoring first flushes what is buffered into the file; reading before that could miss the
    // end of the log.
    restore();
    std::string text;
    std::rewind(file_);
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, file_)) text.append(buf, n);
    return text;
  }

 private:
  void restore() {
    // Makes a second call harmless, since both finish() and the destructor come through here.
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }

  std::FILE* file_;
  int saved_ = -1;
};

// Splits at newlines without adding an empty last line: "a\n" gives one line, and "a\nb" gives
// two.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != text.npos; start = end + 1) {
    out.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

// The message is sent as the whole mail data, so headers can only come from its own text. A line
// starting with a dot gets a second one, as SMTP requires, and a missing or bare final line feed
// becomes CRLF before the closing dot.
TEST(ServiceMail, DeliversExactlyTheMessageToTheOwner) {
  struct Case {
    std::string message;
    std::string data;  // the bytes after DATA
  };
  const std::vector<Case> cases = {
      {"Hi", "Hi\r\n.\r\n"},
      {"", "\r\n.\r\n"},
      {"50% off\r\n.dotted line\r\n", "50% off\r\n..dotted line\r\n.\r\n"},
      {"Subject: hello\r\n\r\nbody\n", "Subject: hello\r\n\r\nbody\r\n.\r\n"},
  };
  // A relay that does not offer 8BITMIME must not be sent the BODY parameter.
  const std::string ehloWithout8Bit = "250-relay.test\r\n250 SIZE 100";
  for (const std::string& ehlo : {RelayScript().ehlo, ehloWithout8Bit}) {
    for (const Case& c : cases) {
      RelayScript script;
      script.ehlo = ehlo;
      ScriptedRelay relay(script);
      ASSERT_FALSE(relay.error()) << relay.error().text();
      StderrCapture log;
      std::optional<Error> err = runClient(
          service::deliver(relay.address(), owner, Mail{"visitor@example.org", c.message}));
      std::string logged = log.finish();
      // Two levels: an empty optional means the client did not finish, while an Error that tests
      // true means the delivery failed.
      ASSERT_TRUE(err && !*err) << (err ? err->text() : "did not finish");
      EXPECT_EQ(logged, "");
      std::string body = ehlo == ehloWithout8Bit ? "" : " BODY=8BITMIME";
      // The visitor's address is no part of the mail, and no header is added.
      EXPECT_EQ(relay.received(0),
                "EHLO localhost\r\n"
                "MAIL FROM:<owner@example.test>" +
                    body +
                    "\r\n"
                    "RCPT TO:<owner@example.test>\r\n"
                    "DATA\r\n" +
                    c.data + "QUIT\r\n")
          << c.message;
    }
  }
}

// The relay refuses MAIL, so neither RCPT nor DATA may follow, and the connection has to be closed
// without a QUIT.
TEST(ServiceMail, AFailedDeliveryIsLoggedClosedAndReturned) {
  RelayScript script;
  script.mail = "530 5.7.0 Must issue a STARTTLS command first";
  ScriptedRelay relay(script);
  ASSERT_FALSE(relay.error()) << relay.error().text();
  StderrCapture log;
  std::optional<Error> err =
      runClient(service::deliver(relay.address(), owner, Mail{"ann", "Hi"}, shortLimits));
  std::string logged = log.finish();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text(), "530 5.7.0 Must issue a STARTTLS command first");
  std::vector<std::string> logLines = lines(logged);
  ASSERT_EQ(logLines.size(), 1u) << logged;
  // Only the end is compared because the line starts with the time.
  EXPECT_TRUE(logLines[0].ends_with(" 530 5.7.0 Must issue a STARTTLS command first")) << logged;
  EXPECT_TRUE(relay.waitForClose(0, 5s));
  EXPECT_EQ(relay.received(0),
            "EHLO localhost\r\nMAIL FROM:<owner@example.test> BODY=8BITMIME\r\n");
}

TEST(ServiceMail, AnUnreachableRelayIsLoggedAndReturned) {
  boost::asio::io_context io;
  // Binding to port 0 lets the system pick a free port. Closing the acceptor then leaves an
  // address where nothing listens.
  boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  std::string address = "127.0.0.1:" + std::to_string(probe.local_endpoint().port());
  probe.close();

  StderrCapture log;
  std::optional<Error> err =
      runClient(service::deliver(address, owner, Mail{"ann", "Hi"}, shortLimits));
  std::string logged = log.finish();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text(), "connect " + address + ": connection refused");
  std::vector<std::string> logLines = lines(logged);
  ASSERT_EQ(logLines.size(), 1u) << logged;
  EXPECT_TRUE(logLines[0].ends_with(" " + err->text())) << logged;
}

TEST(ServiceMail, ConcurrentDeliveriesOnSeveralThreadsEachArrive) {
  ScriptedRelay relay;
  ASSERT_FALSE(relay.error()) << relay.error().text();
  constexpr int count = 8;
  boost::asio::io_context io;
  // Atomic because the completion handlers may run on any of the four threads.
  std::atomic<int> delivered = 0;
  std::vector<std::string> sent;
  for (int i = 0; i < count; ++i) {
    sent.push_back("message " + std::to_string(i) + "\r\n");
    boost::asio::co_spawn(io, service::deliver(relay.address(), owner, Mail{"ann", sent.back()}),
                          [&](std::exception_ptr failure, Error err) {
                            if (!failure && !err) ++delivered;
                          });
  }
  std::vector<std::thread> threads;
  // The time limit keeps a stuck delivery from hanging the test; it would show up in the count
  // instead.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run_for(20s); });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(delivered, count);

  std::vector<std::string> received;
  for (int i = 0; i < count; ++i) {
    std::optional<test_support::RelayMessage> message = relay.waitForMessage(i, 5s);
    ASSERT_TRUE(message) << i;
    received.push_back(message->content);
  }
  // Deliveries may arrive in any order. The sent list is already sorted because its numbers have
  // one digit; with more than ten messages "message 10" would sort before "message 2".
  std::ranges::sort(received);
  EXPECT_EQ(received, sent);
}

}  // namespace
