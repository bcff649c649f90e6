/*
 * Runs mail deliveries against a relay that answers from a script, then compares the bytes it
 * received, the returned error and what was logged. runTask drives a single delivery, while the
 * concurrent test shares one io_context among four threads. An empty optional means that the
 * delivery did not finish, and an Error that tests false means that it succeeded. The log goes to
 * standard error, so a StderrCapture has to exist before the delivery and be finished before its
 * text is checked.
 */
#include "service/mail.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/run_task.h"
#include "support/scripted_relay.h"

namespace {

using namespace std::chrono_literals;
using platform::Error;
using service::Mail;
using test_support::RelayScript;
using test_support::runTask;
using test_support::ScriptedRelay;

constexpr const char* owner = "owner@example.test";
const platform::smtp::Limits shortLimits{5s, 300ms};

// Collects what is written to standard error (where the log goes) while it lives.
class StderrCapture {
 public:
  StderrCapture() : file_(std::tmpfile()) {
    // Flushed first so that output buffered earlier goes to the old standard error and not into
    // the capture.
    std::fflush(stderr);
    // The old descriptor has to be duplicated before dup2 replaces it, or there would be nothing
    // to go back to.
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(::fileno(file_), STDERR_FILENO);
  }
  ~StderrCapture() {
    // Puts standard error back even when a failed assertion leaves the test before finish; after
    // finish this does nothing.
    restore();
    std::fclose(file_);
  }

  // Stops capturing and returns what was written.
  std::string finish() {
    restore();
    std::string text;
    // The file shares its offset with the redirected descriptor, so the writes have left it at the
    // end and reading must start over.
    std::rewind(file_);
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, file_)) text.append(buf, n);
    return text;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    // Must come before the descriptor is switched back, so that what is still buffered lands in
    // the capture file.
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }

  std::FILE* file_;
  // The duplicate of the original standard error, or -1 when nothing is being captured.
  int saved_ = -1;
};

// Splits at newlines. A last line without one still counts, and a final newline adds no empty
// line: "a\nb\n" and "a\nb" both give a and b.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != text.npos; start = end + 1) {
    out.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

TEST(ServiceMail, DeliversTheMessageAsTheBodyOfAMailToTheOwner) {
  struct Case {
    std::string message;
    std::string body;  // the bytes after the header's blank line
  };
  // On the wire each line ends in CRLF, a leading dot is doubled and a lone dot ends the data. A
  // message that looks like a header stays in the body, because the real header's blank line comes
  // before it.
  const std::vector<Case> cases = {
      {"Hi", "Hi\r\n.\r\n"},
      {"", ".\r\n"},
      {"50% off\r\n.dotted line\r\n", "50% off\r\n..dotted line\r\n.\r\n"},
      {"Subject: hello\r\n\r\nbody\n", "Subject: hello\r\n\r\nbody\r\n.\r\n"},
  };
  const std::string ehloWithout8Bit = "250-relay.test\r\n250 SIZE 100";
  // Each message is sent to a relay that offers 8BITMIME and to one that doesn't. The bodies hold
  // nothing that quoted-printable would change, so the same expected bytes serve both.
  for (const std::string& ehlo : {RelayScript().ehlo, ehloWithout8Bit}) {
    for (const Case& c : cases) {
      RelayScript script;
      script.ehlo = ehlo;
      ScriptedRelay relay(script);
      ASSERT_FALSE(relay.error()) << relay.error().text();
      StderrCapture log;
      std::optional<Error> err = runTask(service::deliver(
          relay.address(), owner, Mail{"visitor@example.org", c.message, "", 0, ""}));
      std::string logged = log.finish();
      ASSERT_TRUE(err && !*err) << (err ? err->text() : "did not finish");
      EXPECT_EQ(logged, "");
      bool eightBit = ehlo != ehloWithout8Bit;
      // The visitor's address is only the Reply-To: the owner's mailbox sends and receives.
      std::string commands = "EHLO localhost\r\nMAIL FROM:<owner@example.test>" +
                             std::string(eightBit ? " BODY=8BITMIME" : "") +
                             "\r\nRCPT TO:<owner@example.test>\r\nDATA\r\n";
      std::string received = relay.received(0);
      ASSERT_TRUE(received.starts_with(commands)) << received;
      // The search starts after the commands, so the first blank line found is the one that ends
      // the mail's header.
      std::size_t blank = received.find("\r\n\r\n", commands.size());
      ASSERT_NE(blank, received.npos) << received;
      // Two bytes past the match keeps the CRLF of the last header line, so a field can be looked
      // for with its line end even when it is the last.
      std::string header = received.substr(commands.size(), blank + 2 - commands.size());
      EXPECT_TRUE(
          header.starts_with("From: owner@example.test\r\nTo: owner@example.test\r\n"
                             "Reply-To: visitor@example.org\r\n"))
          << header;
      EXPECT_NE(header.find(std::string("Content-Transfer-Encoding: ") +
                            (eightBit ? "8bit" : "quoted-printable") + "\r\n"),
                header.npos)
          << header;
      // Skipping the four bytes of the blank line leaves the body, its final dot and the QUIT that
      // must follow.
      EXPECT_EQ(received.substr(blank + 4), c.body + "QUIT\r\n") << c.message;
    }
  }
}

// An address no one listens on.
std::string unusedAddress() {
  boost::asio::io_context io;
  // Port 0 makes the system pick a free port. The acceptor closes on return, so a connection to
  // that address is refused.
  boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  return "127.0.0.1:" + std::to_string(probe.local_endpoint().port());
}

TEST(ServiceMail, AFailedDeliveryIsClosedAndReturnedForTheCallerToLog) {
  struct Case {
    const char* name;
    std::optional<RelayScript> relay;  // none: nothing listens
    std::string error;                 // "{address}" stands for the relay's address
    std::string received;              // what the relay got before the connection closed
  };
  RelayScript refusing;
  refusing.mail = "530 5.7.0 Must issue a STARTTLS command first";
  // After the refused MAIL command nothing more is sent, not even QUIT. The relay's reply is the
  // error text unchanged, while a failed connection names the address.
  const std::vector<Case> cases = {
      {"a refused step", refusing, "530 5.7.0 Must issue a STARTTLS command first",
       "EHLO localhost\r\nMAIL FROM:<owner@example.test> BODY=8BITMIME\r\n"},
      {"an unreachable relay", std::nullopt, "connect {address}: connection refused", ""},
  };
  for (const Case& c : cases) {
    std::optional<ScriptedRelay> relay;
    if (c.relay) relay.emplace(*c.relay);
    std::string address = relay ? relay->address() : unusedAddress();
    std::string expected = c.error;
    // The port is known only at run time, so the address is filled in here; 9 is the length of the
    // placeholder.
    if (std::size_t at = expected.find("{address}"); at != expected.npos)
      expected.replace(at, 9, address);

    StderrCapture log;
    std::optional<Error> err =
        runTask(service::deliver(address, owner, Mail{"ann", "Hi", "", 0, ""}, shortLimits));
    std::string logged = log.finish();
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err->text(), expected) << c.name;
    EXPECT_EQ(logged, "") << c.name;
    if (relay) {
      // Waits for the close first, so that what is read next is all that the relay was ever sent.
      EXPECT_TRUE(relay->waitForClose(0, 5s)) << c.name;
      EXPECT_EQ(relay->received(0), c.received) << c.name;
    }
  }
}

TEST(ServiceMail, ARefusedQuitAfterTheDataIsLoggedAndTheMessageCountsAsDelivered) {
  RelayScript script;
  // Only the reply to QUIT fails. By then the relay has accepted the message, so reporting an
  // error would invite sending it a second time.
  script.quit = "500 5.5.1 no";
  ScriptedRelay relay(script);
  ASSERT_FALSE(relay.error()) << relay.error().text();
  StderrCapture log;
  std::optional<Error> err =
      runTask(service::deliver(relay.address(), owner, Mail{"ann", "Hi", "", 0, ""}, shortLimits));
  std::string logged = log.finish();
  ASSERT_TRUE(err);
  EXPECT_FALSE(*err) << err->text();
  EXPECT_TRUE(relay.waitForMessage(0, 5s));
  std::vector<std::string> logLines = lines(logged);
  ASSERT_EQ(logLines.size(), 1u) << logged;
  // Only the end of the line is compared, which leaves the log's own prefix free to change.
  EXPECT_TRUE(logLines[0].ends_with(" 500 5.5.1 no")) << logged;
}

TEST(ServiceMail, RetriesWaitAMinuteThenTwiceAsLongUpToAnHour) {
  // The delays below hold with this variable unset, so the test stops if the environment sets it.
  ASSERT_EQ(std::getenv("BRINDLE_MAIL_RETRY_SECONDS"), nullptr);
  // The wait doubles from one minute: attempt 6 gives 32 minutes, and attempt 7 would give 64 but
  // is held to the hour. Attempt 40 checks that the cap still holds where the doubled value would
  // no longer fit in 32 bits.
  const std::vector<std::pair<int, std::chrono::seconds>> cases = {{1, 1min},  {2, 2min}, {3, 4min},
                                                                   {6, 32min}, {7, 1h},   {40, 1h}};
  for (const auto& [attempts, delay] : cases) EXPECT_EQ(service::retryDelay(attempts), delay);
}

TEST(ServiceMail, ConcurrentDeliveriesOnSeveralThreadsEachArrive) {
  ScriptedRelay relay;
  ASSERT_FALSE(relay.error()) << relay.error().text();
  constexpr int count = 8;
  boost::asio::io_context io;
  // Each task's outcome in a slot of its own: what it threw, or the error it returned.
  std::vector<std::exception_ptr> thrown(count);
  std::vector<std::optional<Error>> results(count);
  std::vector<std::string> sent;
  for (int i = 0; i < count; ++i) {
    // The CRLF is already there, so the body should arrive unchanged. With single-digit numbers
    // the texts are also in sorted order, which the last comparison needs.
    sent.push_back("message " + std::to_string(i) + "\r\n");
    boost::asio::co_spawn(
        io, service::deliver(relay.address(), owner, Mail{"ann", sent.back(), "", 0, ""}),
        [&, i](std::exception_ptr failure, Error err) {
          // Each handler writes only the elements at its own index, so the threads need no lock,
          // and the results are read only after they are joined.
          thrown[i] = failure;
          results[i] = err;
        });
  }
  std::vector<std::thread> threads;
  // The threads start after the deliveries are queued, because run_for returns at once when there
  // is no work. A delivery still running after 20 seconds leaves its result empty and is reported
  // below.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run_for(20s); });
  for (std::thread& t : threads) t.join();
  // A task that threw fails the test with its exception, not as a delivery short.
  for (const std::exception_ptr& failure : thrown)
    if (failure) std::rethrow_exception(failure);
  for (int i = 0; i < count; ++i) {
    ASSERT_TRUE(results[i]) << "delivery " << i << " did not finish";
    EXPECT_FALSE(*results[i]) << "delivery " << i << ": " << results[i]->text();
  }

  std::vector<std::string> received;
  for (int i = 0; i < count; ++i) {
    std::optional<test_support::RelayMessage> message = relay.waitForMessage(i, 5s);
    ASSERT_TRUE(message) << i;
    received.push_back(message->content.substr(message->content.find("\r\n\r\n") + 4));
  }
  // Connections arrive in no fixed order, so connection i need not carry message i. Sorting makes
  // the comparison one of content, and a lost or doubled message still shows.
  std::ranges::sort(received);
  EXPECT_EQ(received, sent);
}

}  // namespace
