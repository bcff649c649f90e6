/*
 * Checks the SMTP client from its text functions up to whole sessions. dotStuff, ReplyReader and
 * extensionKeywords are tested on plain strings, without a connection. The client tests then start
 * a ScriptedRelay, replace one or more of its replies, run a coroutine that talks to it, and
 * compare both the returned error and the exact bytes the relay received. Those transcripts show
 * where a conversation stopped as well as what was said. A session keeps the order dial, hello,
 * mail, rcpt, data, quit, and ends at the first step that fails.
 */
#include "platform/smtp/smtp.h"
#include "platform/smtp/smtp_protocol.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <string>
#include <vector>

#include "support/run_task.h"
#include "support/scripted_relay.h"

namespace {

using namespace std::chrono_literals;
using platform::Error;
using platform::Result;
using platform::Task;
using platform::smtp::Client;
using platform::smtp::Limits;
using platform::smtp::Reply;
using platform::smtp::ReplyReader;
using test_support::RelayScript;
using test_support::runTask;
using test_support::ScriptedRelay;
namespace asio = platform::asio;

// For relays that stall and ports where nothing listens, so that these tests end soon instead of
// waiting out the default limits.
const Limits shortLimits{5s, 300ms};

// ---- The writer of the data ----

struct DotStuffCase {
  const char* name;
  std::string text;
  std::string sent;
};

TEST(SmtpDotStuff, SendsTheExactBytes) {
  // CR LF, a bare LF and a lone CR each count as one line end and are sent as CR LF; a dot at the
  // start of a line is doubled. A final line end is added only if the text lacks one, then the
  // closing dot line follows. So "a\r.\r\nQUIT\r\n" has the lines a, a dot and QUIT, and its dot
  // goes out as two, leaving QUIT as text and not a command.
  const std::vector<DotStuffCase> cases = {
      {"empty text", "", "\r\n.\r\n"},
      {"ends in line", "Hi", "Hi\r\n.\r\n"},
      {"ends at line start", "Hi\r\n", "Hi\r\n.\r\n"},
      {"ends after CR", "Hi\r", "Hi\r\n.\r\n"},
      {"only a CR", "\r", "\r\n.\r\n"},
      {"only an LF", "\n", "\r\n.\r\n"},
      {"leading dot", ".hidden", "..hidden\r\n.\r\n"},
      {"only a dot", ".", "..\r\n.\r\n"},
      {"dot line after CR LF", "a\r\n.\r\nb", "a\r\n..\r\nb\r\n.\r\n"},
      {"dot after bare LF", "a\n.b", "a\r\n..b\r\n.\r\n"},
      {"only the first dot doubled", "a\n...", "a\r\n....\r\n.\r\n"},
      {"dot inside a line", "a.b\r\n", "a.b\r\n.\r\n"},
      {"bare LF", "a\nb\n", "a\r\nb\r\n.\r\n"},
      {"empty lines", "\n\n", "\r\n\r\n.\r\n"},
      {"CR LF unchanged", "a\r\nb\r\n", "a\r\nb\r\n.\r\n"},
      {"LF CR is two line ends", "a\n\rb", "a\r\n\r\nb\r\n.\r\n"},
      {"lone CR", "a\rb", "a\r\nb\r\n.\r\n"},
      // A relay that ends the data at <CR>.<CR><LF> must not see that sequence early.
      {"dot after lone CR", "a\r.b", "a\r\n..b\r\n.\r\n"},
      {"smuggled end of data", "a\r.\r\nQUIT\r\n", "a\r\n..\r\nQUIT\r\n.\r\n"},
      {"smuggled end after LF", "a\n.\nMAIL", "a\r\n..\r\nMAIL\r\n.\r\n"},
      {"smuggled end with bare CRs", "a\r.\rb", "a\r\n..\r\nb\r\n.\r\n"},
      {"CR CR LF", "a\r\r\nb", "a\r\n\r\nb\r\n.\r\n"},
      {"CR CR at the end", "a\r\r", "a\r\n\r\n.\r\n"},
      {"percent signs and other bytes", "50% off %s\t\xc3\xa9\xff",
       "50% off %s\t\xc3\xa9\xff\r\n.\r\n"},
  };
  for (const DotStuffCase& c : cases) {
    EXPECT_EQ(platform::smtp::dotStuff(c.text), c.sent) << c.name;
  }
}

// ---- The reply reader ----

struct ReplyCase {
  std::vector<std::string> lines;
  // Holds either the expected reply or the expected error, so one table covers both outcomes.
  Result<Reply> reply;
};

// Feeds lines until the reader reports the reply complete or failed.
Result<Reply> readLines(const std::vector<std::string>& lines) {
  ReplyReader reader;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    Result<bool> complete = reader.add(lines[i]);
    // The first bad line fails the whole reply, even if good lines came before it.
    if (!complete) return std::unexpected(complete.error());
    if (*complete) {
      // A reply that completes before its last line is turned into an error; otherwise a reader
      // that stopped too soon would pass with the rest unread.
      if (i + 1 != lines.size()) return std::unexpected(Error("complete too early"));
      return reader.reply();
    }
  }
  return std::unexpected(Error("not complete"));
}

Result<Reply> failure(const char* text) { return std::unexpected(Error(text)); }

TEST(SmtpReplyReader, ReadsRepliesAndRefusesMalformedLines) {
  // A line needs three characters of code and then a space or a hyphen, the hyphen meaning that
  // more lines follow. Lines without that separator are "short", even the longer "250x ok"; only
  // then is the code judged, which is why "abc ok" gets the other error. 099 is refused although
  // it is all digits. Lines of one reply are joined with LF, and "250 " is complete with empty
  // text.
  const std::vector<ReplyCase> cases = {
      {{"250 ok"}, Reply{250, "ok"}},
      {{"250 "}, Reply{250, ""}},
      {{"354 end data with <CR><LF>.<CR><LF>"}, Reply{354, "end data with <CR><LF>.<CR><LF>"}},
      {{"250-relay.test", "250-8BITMIME", "250 SIZE 100"},
       Reply{250, "relay.test\n8BITMIME\nSIZE 100"}},
      {{"250"}, failure("short response: 250")},
      {{"25"}, failure("short response: 25")},
      {{""}, failure("short response: ")},
      {{"250x ok"}, failure("short response: 250x ok")},
      {{"250-first", "250"}, failure("short response: 250")},
      {{"abc ok"}, failure("invalid response code: abc ok")},
      {{"2x0 ok"}, failure("invalid response code: 2x0 ok")},
      {{"099 ok"}, failure("invalid response code: 099 ok")},
      {{"-25 ok"}, failure("invalid response code: -25 ok")},
      {{"250-first", "xyz last"}, failure("invalid response code: xyz last")},
  };
  for (const ReplyCase& c : cases) {
    Result<Reply> got = readLines(c.lines);
    std::string label = c.lines.back();
    // Must be fatal: the branches below read the value or the error of c.reply according to what
    // got holds, which is valid only if both hold the same kind.
    ASSERT_EQ(got.has_value(), c.reply.has_value())
        << label << ": " << (got ? got->text : got.error().text());
    if (got) {
      EXPECT_EQ(got->code, c.reply->code) << label;
      EXPECT_EQ(got->text, c.reply->text) << label;
    } else {
      EXPECT_EQ(got.error().text(), c.reply.error().text()) << label;
    }
  }
}

TEST(SmtpExtensionKeywords, TakesEachLineAfterTheFirstUpToItsSpace) {
  // The first line is the relay's greeting and gives no keyword. Parameters such as the 100 after
  // size are dropped, and the letter case is kept.
  EXPECT_EQ(
      platform::smtp::extensionKeywords("relay.test greets you\n8BITMIME\nsize 100\nPipeLining"),
      (std::vector<std::string>{"8BITMIME", "size", "PipeLining"}));
  // A single line is only the greeting, even when it reads like an extension.
  EXPECT_TRUE(platform::smtp::extensionKeywords("8BITMIME").empty());
}

// ---- The client against a scripted relay ----

constexpr const char* owner = "owner@example.test";

// A whole session, greeting to QUIT; returns the first step's failure.
Task<Error> wholeSession(std::string address, std::string text, Limits limits = {}) {
  // The client is given the executor this coroutine runs on, so its socket work is driven by the
  // same loop that runTask runs.
  asio::any_io_executor executor = co_await asio::this_coro::executor;
  Result<Client> client = co_await Client::dial(executor, address, limits);
  if (!client) co_return client.error();
  // Each step returns at once on failure, so the relay never sees a later command, and the error
  // text is that of the step that failed.
  if (Error err = co_await client->hello()) co_return err;
  if (Error err = co_await client->mail(owner)) co_return err;
  if (Error err = co_await client->rcpt(owner)) co_return err;
  if (Error err = co_await client->data(text)) co_return err;
  co_return co_await client->quit();
}

// Greets and sends MAIL FROM; returns the first failure.
Task<Error> helloAndMail(std::string address, std::string from) {
  asio::any_io_executor executor = co_await asio::this_coro::executor;
  Result<Client> client = co_await Client::dial(executor, address);
  if (!client) co_return client.error();
  if (Error err = co_await client->hello()) co_return err;
  // There is no QUIT here; the client is destroyed on return. Transcripts of this helper therefore
  // end with MAIL FROM at the latest.
  co_return co_await client->mail(from);
}

// Turns an unfinished run into a text that matches no expected error, so a comparison fails
// readably instead of reading an empty optional.
std::string errorText(const std::optional<Error>& err) {
  return err ? err->text() : "(the client did not finish)";
}

TEST(SmtpClient, SpeaksTheWholeConversation) {
  ScriptedRelay relay;
  ASSERT_FALSE(relay.error()) << relay.error().text();
  std::optional<Error> err = runTask(wholeSession(relay.address(), ".a\r\nb\n"));
  ASSERT_TRUE(err);
  EXPECT_FALSE(*err) << err->text();
  // The index is that of the connection, counted from 0. The text ".a\r\nb\n" shows both changes
  // on the wire: the dot is doubled and the bare LF becomes CR LF.
  EXPECT_EQ(relay.received(0),
            "EHLO localhost\r\n"
            "MAIL FROM:<owner@example.test> BODY=8BITMIME\r\n"
            "RCPT TO:<owner@example.test>\r\n"
            "DATA\r\n"
            "..a\r\nb\r\n.\r\n"
            "QUIT\r\n");
  std::optional<test_support::RelayMessage> message = relay.waitForMessage(0, 5s);
  ASSERT_TRUE(message);
  // The relay has removed the doubled dot again, but the line end after b stays CR LF, as sent.
  EXPECT_EQ(message->content, ".a\r\nb\r\n");
}

TEST(SmtpClient, AsksForEightBitBodyOnlyWhenTheRelayListsIt) {
  struct Case {
    std::string ehlo;
    bool eightBit;
  };
  // The keyword must match whole and in capitals; words after it do no harm. It counts on any line
  // but the first.
  const std::vector<Case> cases = {
      {"250-relay.test\r\n250-8BITMIME\r\n250 SIZE 100", true},
      {"250-relay.test\r\n250 8BITMIME", true},
      {"250-relay.test\r\n250 8BITMIME with words after", true},
      {"250-relay.test\r\n250 SIZE 100", false},
      {"250-relay.test\r\n250 8bitmime", false},
      {"250-relay.test\r\n250 8BITMIMEX", false},
      {"250-relay.test\r\n250 X8BITMIME", false},
      {"250 8BITMIME", false},  // the first line is the relay's greeting, not an extension
  };
  for (const Case& c : cases) {
    RelayScript script;
    script.ehlo = c.ehlo;
    ScriptedRelay relay(script);
    ASSERT_FALSE(relay.error()) << relay.error().text();
    std::optional<Error> err = runTask(helloAndMail(relay.address(), owner));
    ASSERT_TRUE(err && !*err) << c.ehlo << ": " << errorText(err);
    EXPECT_EQ(relay.received(0), std::string("EHLO localhost\r\nMAIL FROM:<owner@example.test>") +
                                     (c.eightBit ? " BODY=8BITMIME" : "") + "\r\n")
        << c.ehlo;
  }
}

TEST(SmtpClient, FallsBackToHeloWhenEhloFails) {
  struct Case {
    std::string ehlo;
    std::string helo;
    std::string error;
  };
  // A refusal and a malformed reply both lead to HELO, as "250" and "hello" show. When HELO fails
  // too, its error is the one returned, not that of EHLO.
  const std::vector<Case> cases = {
      {"502 5.5.1 command not implemented", "250 relay.test", ""},
      {"250", "250 relay.test", ""},
      {"hello", "250 relay.test", ""},
      {"502 5.5.1 command not implemented", "504 5.5.2 no thanks", "504 5.5.2 no thanks"},
  };
  for (const Case& c : cases) {
    RelayScript script;
    script.ehlo = c.ehlo;
    script.helo = c.helo;
    ScriptedRelay relay(script);
    ASSERT_FALSE(relay.error()) << relay.error().text();
    std::optional<Error> err = runTask(helloAndMail(relay.address(), owner));
    ASSERT_TRUE(err) << c.ehlo;
    // A successful run has an empty error text, so the same comparison covers cases with and
    // without an error.
    EXPECT_EQ(err->text(), c.error) << c.ehlo;
    // After HELO there are no extensions, so no BODY parameter.
    std::string expected = "EHLO localhost\r\nHELO localhost\r\n";
    if (c.error.empty()) expected += "MAIL FROM:<owner@example.test>\r\n";
    EXPECT_EQ(relay.received(0), expected) << c.ehlo;
  }
}

TEST(SmtpClient, FailsTheStepWhoseReplyItDoesNotAccept) {
  struct Case {
    const char* name;
    // A pointer to the member of the script to replace, so one table can aim at different steps
    // while the other replies stay at their defaults.
    std::string RelayScript::* step;
    std::string reply;
    std::string error;  // empty: the session succeeds
  };
  // The accepted codes differ by step: MAIL and the end of data refuse even 251, RCPT takes 250 to
  // 259, and neither DATA nor QUIT is content with 250. The cases 249 and 260 mark the edges of
  // the RCPT range. In a refusal of several lines the code appears once, in front of the joined
  // texts.
  const std::vector<Case> cases = {
      {"MAIL wants STARTTLS", &RelayScript::mail, "530 5.7.0 Must issue a STARTTLS command first",
       "530 5.7.0 Must issue a STARTTLS command first"},
      {"multi-line refusal", &RelayScript::mail, "550-5.1.0 first\r\n550 5.1.0 second",
       "550 5.1.0 first\n5.1.0 second"},
      {"MAIL 251", &RelayScript::mail, "251 2.1.0 ok", "251 2.1.0 ok"},
      {"bare code", &RelayScript::mail, "250", "short response: 250"},
      {"bad code", &RelayScript::mail, "2x0 ok", "invalid response code: 2x0 ok"},
      {"RCPT 251", &RelayScript::rcpt, "251 2.1.5 will forward", ""},
      {"RCPT 259", &RelayScript::rcpt, "259 2.1.5 fine", ""},
      {"RCPT 260", &RelayScript::rcpt, "260 odd", "260 odd"},
      {"RCPT 249", &RelayScript::rcpt, "249 odd", "249 odd"},
      {"RCPT refused", &RelayScript::rcpt, "550 5.1.1 no such user", "550 5.1.1 no such user"},
      {"DATA 250", &RelayScript::data, "250 ok", "250 ok"},
      {"end of data refused", &RelayScript::dataEnd, "554 5.6.0 rejected", "554 5.6.0 rejected"},
      {"end of data 251", &RelayScript::dataEnd, "251 ok", "251 ok"},
      {"QUIT 250", &RelayScript::quit, "250 bye", "250 bye"},
  };
  for (const Case& c : cases) {
    RelayScript script;
    script.*c.step = c.reply;
    ScriptedRelay relay(script);
    ASSERT_FALSE(relay.error()) << relay.error().text();
    std::optional<Error> err = runTask(wholeSession(relay.address(), "Hi"));
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err->text(), c.error) << c.name;
    // Only a 5xx refusal is one that trying again won't mend.
    EXPECT_EQ(err->isPermanent(), c.reply.starts_with('5')) << c.name;
  }
}

TEST(SmtpClient, ClosesTheConnectionOnAGreetingOtherThan220) {
  RelayScript script;
  script.greeting = "554 5.3.2 not taking mail";
  ScriptedRelay relay(script);
  ASSERT_FALSE(relay.error()) << relay.error().text();
  std::optional<Error> err = runTask(wholeSession(relay.address(), "Hi"));
  EXPECT_EQ(errorText(err), "554 5.3.2 not taking mail");
  EXPECT_TRUE(relay.waitForClose(0, 5s));
  // Nothing at all was sent, not even EHLO or QUIT: the greeting is judged before the client
  // speaks.
  EXPECT_EQ(relay.received(0), "");
}

TEST(SmtpClient, RefusesAddressesWithLineBreaksBeforeSending) {
  ScriptedRelay relay;
  ASSERT_FALSE(relay.error()) << relay.error().text();
  // The first address would add a second RCPT command if it were written as given; the others show
  // that a lone LF or CR is enough to be refused.
  for (std::string from : {"a@b\r\nRCPT TO:<x@y>", "a@b\n", "a\r@b"}) {
    std::optional<Error> err = runTask(helloAndMail(relay.address(), from));
    EXPECT_EQ(errorText(err), "smtp: address must not contain CR or LF");
  }
  // Each run dialled once, so the three runs are connections 0 to 2. EHLO had already gone out
  // because the address is first checked in mail(), and no part of MAIL FROM follows it.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(relay.received(i), "EHLO localhost\r\n");
}

TEST(SmtpClient, AStalledReplyFailsTheStepWithinTheLimit) {
  struct Case {
    std::string RelayScript::* step;
    // What the relay has by the time the client gives up: the transcript ends with the command, or
    // the data, whose reply never came.
    std::string received;
  };
  const std::vector<Case> cases = {
      {&RelayScript::greeting, ""},
      // The timeout breaks the connection, so EHLO does not fall back to HELO.
      {&RelayScript::ehlo, "EHLO localhost\r\n"},
      {&RelayScript::mail, "EHLO localhost\r\nMAIL FROM:<owner@example.test> BODY=8BITMIME\r\n"},
      {&RelayScript::dataEnd,
       "EHLO localhost\r\nMAIL FROM:<owner@example.test> BODY=8BITMIME\r\n"
       "RCPT TO:<owner@example.test>\r\nDATA\r\nHi\r\n.\r\n"},
  };
  for (const Case& c : cases) {
    RelayScript script;
    script.*c.step = "";
    ScriptedRelay relay(script);
    ASSERT_FALSE(relay.error()) << relay.error().text();
    std::optional<Error> err = runTask(wholeSession(relay.address(), "Hi", shortLimits));
    EXPECT_EQ(errorText(err), "smtp: timed out waiting for a reply") << c.received;
    // The client closes the connection after a timeout, so a late reply can't be taken for the
    // answer to a later command.
    EXPECT_TRUE(relay.waitForClose(0, 5s)) << c.received;
    EXPECT_EQ(relay.received(0), c.received);
  }
}

TEST(SmtpClient, ReportsWhyItCouldNotConnect) {
  // A port that was free a moment ago, so nothing listens there.
  asio::io_context io;
  asio::ip::tcp::acceptor probe(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
  // Read before the close, since a closed acceptor no longer has a local endpoint. The close
  // itself is needed because a listening socket would complete the handshake and nothing would be
  // refused.
  std::string port = std::to_string(probe.local_endpoint().port());
  probe.close();

  struct Case {
    std::string address;
    std::string error;
  };
  // The error repeats the address as it was given, brackets included. The last case has no port,
  // so it fails on the address alone, before any connection is tried.
  const std::vector<Case> cases = {
      {"127.0.0.1:" + port, "connect 127.0.0.1:" + port + ": connection refused"},
      {"[127.0.0.1]:" + port, "connect [127.0.0.1]:" + port + ": connection refused"},
      {"127.0.0.1", "smtp: address 127.0.0.1: missing port"},
  };
  for (const Case& c : cases) {
    std::optional<Error> err = runTask(wholeSession(c.address, "Hi", shortLimits));
    EXPECT_EQ(errorText(err), c.error);
  }
}

}  // namespace
