// The contact form through build/brindle and a scripted relay on localhost:587, where the
// server's compiled-in relay points. The servers retry kept messages after a second, not a
// minute.
#include <gtest/gtest.h>
#include <signal.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "controller/policy/rate_limits.h"
#include "model/outbox.h"
#include "platform/fs/file.h"
#include "service/stored_mail.h"
#include "support/http_client.h"
#include "support/scripted_relay.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace ts = test_support;
using namespace std::chrono_literals;

namespace {

// Posts contact forms to a running server and follows a message to where it ends up: mailed to the
// scripted relay, kept in data/.outbox/ for a retry, or set aside in data/failed/. The tests read
// this from the HTTP status, the relay's messages by index, the folders on disk, and the server's
// log and output, where a message is echoed once it is delivered. Retries run in the background,
// so tests wait with a bound for what must happen, and sleep past two retry periods to show what
// must not.
const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
const std::vector<std::string> quickRetries = {"BRINDLE_MAIL_RETRY_SECONDS=1"};

// The body of a mail as the relay stored it: what follows the header's blank line.
std::string bodyOf(const ts::RelayMessage& message) {
  // The 4 skips the "\r\n\r\n" itself, so "Subject: x\r\n\r\nHi\r\n" gives "Hi\r\n". The message
  // has to contain that blank line.
  return message.content.substr(message.content.find("\r\n\r\n") + 4);
}

// The ids of the messages kept in the site's outbox: their file names up to the first dot.
std::vector<std::string> keptIds(const ts::SiteCopy& site) {
  std::vector<std::string> ids;
  // With an error code a missing outbox folder gives an empty loop instead of an exception, so it
  // counts as no messages kept.
  std::error_code ec;
  for (const auto& entry :
       std::filesystem::directory_iterator(site.dir.path() / "data/.outbox", ec)) {
    std::string name = entry.path().filename();
    // A name such as "00ab.0.1700000000.mail" gives "00ab". Files with another ending, such as
    // unfinished ones, aren't counted.
    if (name.ends_with(".mail")) ids.push_back(name.substr(0, name.find('.')));
  }
  return ids;
}

std::size_t keptMessages(const ts::SiteCopy& site) { return keptIds(site).size(); }

// Waits, bounded, until the outbox holds count messages.
bool waitForKept(const ts::SiteCopy& site, std::size_t count) {
  // 200 rounds of 50 ms make a limit of about 10 seconds. The count has to match exactly, so this
  // works for an outbox that is emptying as well as for one that is filling.
  for (int i = 0; i < 200; ++i) {
    if (keptMessages(site) == count) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Takes the port, unlike the fixture's post, because the test with the relay down runs several
// servers and has no fixture.
ts::HttpResponse postMessage(int port, const std::string& body) {
  return ts::request(port, "POST", "/contact/post", body, form);
}

class Contact : public ::testing::Test {
 protected:
  void SetUp() override {
    // The relay needs port 587 for itself, so another listener there, or no right to bind a port
    // that low, stops the test here.
    ASSERT_FALSE(relay.error()) << relay.error().text();
    ASSERT_TRUE(server.waitForPort(site.port)) << server.standardError();
  }

  ts::HttpResponse post(const std::string& body, const std::string& target = "/contact/post",
                        const std::string& headers = form) {
    return ts::request(site.port, "POST", target, body, headers);
  }

  // The order of these three matters. The relay listens before the server starts, and the site
  // exists before the server is given its path. They are destroyed in reverse, so the server stops
  // before its folder and its relay go away.
  ts::ScriptedRelay relay{{}, 587};
  ts::SiteCopy site;
  ts::ServerProcess server{site.dir.path(), quickRetries};
};

}  // namespace

TEST_F(Contact, MailsTheMessageThenEchoesItAndConfirms) {
  auto res = post("email=ann&message=Hi");
  EXPECT_EQ(res.status, 200);
  EXPECT_NE(res.body.find("<title>Message sent"), std::string::npos) << res.body;
  // Messages are counted from 0 in the order the relay took them. The ASSERT has to come before
  // message is used, as it is empty after a timeout.
  auto message = relay.waitForMessage(0, 5s);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->mail, "MAIL FROM:<owner@localhost> BODY=8BITMIME");
  EXPECT_EQ(message->rcpt, std::vector<std::string>{"RCPT TO:<owner@localhost>"});
  EXPECT_EQ(bodyOf(*message), "Hi\r\n");
  // ann is no address, so it goes into the Subject instead of a Reply-To.
  EXPECT_NE(message->content.find("\r\nSubject: Contact form on 127.0.0.1, from ann: Hi\r\n"),
            std::string::npos)
      << message->content;
  EXPECT_EQ(message->content.find("Reply-To:"), std::string::npos) << message->content;
  // The page comes only after the whole exchange, QUIT included.
  EXPECT_TRUE(relay.received(0).ends_with("QUIT\r\n")) << relay.received(0);
  // The echo is the email, a space and the message in braces, so a form with neither gives "{ }".
  EXPECT_EQ(server.standardOutput(), "{ann Hi}\n");
  EXPECT_EQ(keptMessages(site), 0u);
}

TEST_F(Contact, TakesFieldsOnlyFromTheUrlEncodedBody) {
  struct Case {
    std::string name, target, body, headers, echo;
  };
  // In the last row %40 becomes @, %25 a percent sign, + a space and %0A a line feed, which puts
  // the dot at the start of a line for the checks after the loop.
  const std::vector<Case> cases = {
      {"no fields", "/contact/post", "", form, "{ }\n"},
      {"fields in the query only", "/contact/post?email=a&message=b", "", form, "{ }\n"},
      {"multipart form", "/contact/post",
       "--XB\r\nContent-Disposition: form-data; name=\"message\"\r\n\r\nhello\r\n--XB--\r\n",
       "Content-Type: multipart/form-data; boundary=XB\r\n", "{ }\n"},
      {"text kept as typed", "/contact/post", "email=a%40b.c&message=50%25+off%0A.dot+line", form,
       "{a@b.c 50% off\n.dot line}\n"},
  };
  // Gathers the expected echoes of the cases so far, since the server's output is compared from
  // its start.
  std::string echoes;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    auto res = post(c.body, c.target, c.headers);
    EXPECT_EQ(res.status, 200) << c.name;
    echoes += c.echo;
    EXPECT_TRUE(server.waitForOutput(echoes, 5s)) << c.name << ": " << server.standardOutput();
    ASSERT_TRUE(relay.waitForMessage(i, 5s)) << c.name;
  }
  // Index 3 is the fourth case. The lone line feed typed in the form has to arrive as "\r\n", as
  // mail lines end that way.
  EXPECT_EQ(bodyOf(*relay.waitForMessage(3, 1s)), "50% off\r\n.dot line\r\n");
  // data is the text as it went over the wire and content is what it stands for. SMTP doubles a
  // dot that starts a line, since a line with a single dot ends the message, and the receiver
  // takes the extra one off again.
  EXPECT_NE(relay.waitForMessage(3, 1s).value().data.find("\r\n..dot line"), std::string::npos);
}

TEST_F(Contact, AGetAlsoMailsAnEmptyMessage) {
  auto res = ts::request(site.port, "GET", "/contact/post");
  EXPECT_EQ(res.status, 200);
  EXPECT_TRUE(relay.waitForMessage(0, 5s));
  EXPECT_EQ(server.standardOutput(), "{ }\n");
}

TEST_F(Contact, AFormThatCannotBeReadMailsNothing) {
  struct Case {
    std::string body, target, headers, error;
  };
  // The second row is broken in the query alone. Fields aren't taken from there, but a bad escape
  // in it still fails the whole form.
  const std::vector<Case> cases = {
      {"email=a&message=50%zz", "/contact/post", form, "invalid URL escape \"%zz\"\n"},
      {"email=a", "/contact/post?x=%g1", form, "invalid URL escape \"%g1\"\n"},
      {"email=a", "/contact/post", "Content-Type: /\r\n", "mime: "},
  };
  for (const auto& c : cases) {
    auto res = post(c.body, c.target, c.headers);
    EXPECT_EQ(res.status, 500) << c.body;
    EXPECT_NE(res.body.find(c.error), std::string::npos) << res.body;
  }
  // No connection at all, so the form is rejected before the relay is contacted, not halfway
  // through an exchange.
  EXPECT_EQ(relay.connectionCount(), 0u);
  EXPECT_EQ(server.standardOutput(), "");
}

TEST_F(Contact, AFailedDeliveryKeepsTheMessageAndSendsItOnceLater) {
  struct Case {
    const char* name;
    bool keptPage;  // the site has templates/contact_queued.html
    int status;
    std::string page;  // a part of the kept page, or the whole answer without it
  };
  // The case with the page has to come first, because the other one deletes the template from the
  // running site and nothing puts it back.
  const std::vector<Case> cases = {
      {"with the page", true, 202, "<title>Message kept"},
      {"without it", false, 502, "502 message could not be delivered\n"},
  };
  ts::RelayScript refusing;
  // A 5xx reply, but to MAIL and not to RCPT or the data. Here the message is expected to be kept
  // and tried again, while a 5xx to those two sets it aside, as a later test shows.
  refusing.mail = "530 5.7.0 Must issue a STARTTLS command first";
  std::string echoes;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    if (!c.keptPage) std::filesystem::remove(site.dir.path() / "templates/contact_queued.html");
    relay.setScript(refusing);
    std::string text = "Hi " + std::to_string(i);
    auto res = postMessage(site.port, "email=ann%40example.org&message=" + text);
    EXPECT_EQ(res.status, c.status) << c.name;
    if (c.keptPage)
      EXPECT_NE(res.body.find(c.page), std::string::npos) << c.name << ": " << res.body;
    else
      EXPECT_EQ(res.body, c.page) << c.name;
    // The relay goes on refusing until its script is changed below, so a retry in the meantime
    // can't empty the outbox. The ASSERT protects the front() that follows.
    ASSERT_EQ(keptMessages(site), 1u) << c.name;
    EXPECT_TRUE(server.waitForLog("mail: kept " + keptIds(site).front() +
                                  ", next attempt in 1s: 530 5.7.0 Must issue a STARTTLS command "
                                  "first\n"))
        << server.standardError();
    EXPECT_EQ(server.standardOutput(), echoes) << c.name;

    // The next attempt, a second later, finds the relay willing.
    relay.setScript({});
    // The refused attempts don't count as messages, so the delivery of case i has index i.
    auto message = relay.waitForMessage(i, 10s);
    ASSERT_TRUE(message) << c.name;
    EXPECT_EQ(bodyOf(*message), text + "\r\n");
    // This address is a real one, so it becomes the Reply-To, unlike the bare "ann" in the first
    // test.
    EXPECT_NE(message->content.find("\r\nReply-To: ann@example.org\r\n"), std::string::npos);
    echoes += "{ann@example.org " + text + "}\n";
    EXPECT_TRUE(server.waitForOutput(echoes)) << c.name << ": " << server.standardOutput();
    // Waits, because the kept file may go a moment after the relay has taken the message.
    EXPECT_TRUE(waitForKept(site, 0)) << c.name;
  }
  // Each went out once, with no attempt after its delivery.
  std::this_thread::sleep_for(2500ms);
  EXPECT_FALSE(relay.waitForMessage(cases.size(), 0s));
  EXPECT_EQ(server.standardOutput(), echoes);
  EXPECT_EQ(ts::request(site.port, "GET", "/").status, 200);
}

TEST_F(Contact, WithoutAnOutboxTheRelayStillGetsItsChanceAndNothingIsKept) {
  // Taken away under the running server, so data/.outbox/ can't be made when the message comes in.
  test_support::removeFolderInUse(site.dir.path() / "data");
  auto res = postMessage(site.port, "email=ann&message=Hi");
  EXPECT_EQ(res.status, 200);
  EXPECT_TRUE(server.waitForLog("mkdir data/.outbox/: no such file or directory\n"))
      << server.standardError();
  ASSERT_TRUE(relay.waitForMessage(0, 5s));
  EXPECT_TRUE(server.waitForOutput("{ann Hi}\n"));

  ts::RelayScript refusing;
  refusing.mail = "530 5.7.0 Must issue a STARTTLS command first";
  relay.setScript(refusing);
  res = postMessage(site.port, "email=ann&message=Lost");
  // The same refusal gives 202 when the message can be kept. Here it can't, so the sender has to
  // be told that it failed.
  EXPECT_EQ(res.status, 502);
  EXPECT_EQ(res.body, "502 message could not be delivered\n");
  EXPECT_EQ(server.standardOutput(), "{ann Hi}\n");
}

// Messages posted while no relay listens, delivered once it does: by the server that kept them,
// by a server started after that one was killed, and by two servers sharing one site.
TEST(ContactRelayDown, KeptMessagesAreDeliveredOnceWhenTheRelayIsUp) {
  // The Contact fixture would start a relay at once, so this test builds its own site and servers
  // and opens the relay after the posts.
  enum class Then { keepRunning, killAndRestart, twoProcesses };
  for (Then then : {Then::keepRunning, Then::killAndRestart, Then::twoProcesses}) {
    SCOPED_TRACE(static_cast<int>(then));
    ts::SiteCopy site;
    // Held by pointer so that a killed server can be replaced, and declared after site so that the
    // servers stop before their folder is removed.
    std::vector<std::unique_ptr<ts::ServerProcess>> servers;
    std::vector<int> ports = {site.port};
    servers.push_back(std::make_unique<ts::ServerProcess>(site.dir.path(), quickRetries));
    if (then == Then::twoProcesses) {
      ports.push_back(ts::freePort());
      std::vector<std::string> env = quickRetries;
      // Both servers work on the same folder and outbox, so the second needs a port of its own.
      env.push_back("PORT=" + std::to_string(ports[1]));
      servers.push_back(std::make_unique<ts::ServerProcess>(site.dir.path(), env));
    }
    for (std::size_t s = 0; s < servers.size(); ++s)
      ASSERT_TRUE(servers[s]->waitForPort(ports[s])) << servers[s]->standardError();

    constexpr int perServer = 3;
    std::set<std::string> posted;
    for (std::size_t s = 0; s < servers.size(); ++s) {
      for (int i = 0; i < perServer; ++i) {
        // Each text is unique, such as "m1x2" for the third message to the second server, so a
        // lost or doubled message can be told from the rest.
        std::string text = "m" + std::to_string(s) + "x" + std::to_string(i);
        auto res = postMessage(ports[s], "email=a%40b.example&message=" + text);
        EXPECT_EQ(res.status, 202) << res.body;
        EXPECT_NE(res.body.find("<title>Message kept"), std::string::npos) << res.body;
        // The line end is added because bodyOf returns the message with it.
        posted.insert(text + "\r\n");
      }
      EXPECT_TRUE(servers[s]->waitForLog(
          ", next attempt in 1s: connect localhost:587: connection refused\n"))
          << servers[s]->standardError();
    }
    // 3 messages with one server and 6 with two, as the servers share one outbox.
    EXPECT_EQ(keptMessages(site), posted.size());
    if (then == Then::killAndRestart) {
      // SIGKILL can't be caught, so the server gets no chance to save anything on its way out.
      // What is delivered later must have been on disk by now.
      ASSERT_EQ(::kill(servers[0]->pid(), SIGKILL), 0);
      // A process ended by a signal is reported as 128 plus its number, here 128 + 9 = 137. The
      // replacement is started before the old object is destroyed, so the old process must be gone
      // and its port free by this point.
      EXPECT_EQ(servers[0]->waitForExit(), 128 + SIGKILL);
      servers[0] = std::make_unique<ts::ServerProcess>(site.dir.path(), quickRetries);
      ASSERT_TRUE(servers[0]->waitForPort(site.port)) << servers[0]->standardError();
    }

    ts::ScriptedRelay relay({}, 587);
    ASSERT_FALSE(relay.error()) << relay.error().text();
    // A set, since the order of the retries isn't fixed. If one message came twice in place of
    // another, the set would be smaller than posted and the comparison would fail.
    std::set<std::string> delivered;
    for (std::size_t i = 0; i < posted.size(); ++i) {
      auto message = relay.waitForMessage(i, 15s);
      ASSERT_TRUE(message) << i;
      delivered.insert(bodyOf(*message));
    }
    EXPECT_EQ(delivered, posted);
    EXPECT_TRUE(waitForKept(site, 0));
    // No message goes out twice, and each is echoed once, by the server that sent it.
    std::this_thread::sleep_for(2500ms);
    EXPECT_FALSE(relay.waitForMessage(posted.size(), 0s));
    std::string echoes;
    // With two servers either one may deliver a message, so their outputs are joined and checked
    // as one.
    for (const auto& server : servers) echoes += server->standardOutput();
    std::size_t lines = 0;
    for (const std::string& text : posted) {
      std::string echo = "{a@b.example " + text.substr(0, text.size() - 2) + "}\n";
      EXPECT_NE(echoes.find(echo), std::string::npos) << echoes;
    }
    // Each echo is one line. As every expected echo was found, a line count equal to the number of
    // posts means that none was printed twice.
    for (char ch : echoes) lines += ch == '\n';
    EXPECT_EQ(lines, posted.size()) << echoes;
  }
}

namespace {

// The files in the site's data/failed/.
std::vector<std::string> failedFiles(const ts::SiteCopy& site) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(site.dir.path() / "data/failed", ec))
    names.push_back(entry.path().filename());
  return names;
}

// The tag the outbox counts address's messages under.
std::string tagOf(const std::string& address) {
  // Uses the server's own functions for the key and the tag, so the files made from it count
  // towards that address's share. The address has to be one that clientKey accepts.
  auto key = controller::clientKey(address);
  return model::OutboxClientTag(
      std::string_view(reinterpret_cast<const char*>(key->data()), key->size()));
}

// Puts count messages in the outbox, as a server would, beginning with tag and due in a day.
void keepMessages(const ts::SiteCopy& site, const std::string& tag, int count) {
  std::filesystem::create_directories(site.dir.path() / "data/.outbox");
  // Seconds since the epoch, a day from now, so the server doesn't try to send these files during
  // the test.
  auto due = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch() + 24h)
                 .count();
  for (int i = 0; i < count; ++i) {
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016x", i);
    // The tag replaces the first digits and the id stays 16 characters long: with a tag of 4
    // characters, number 10 gives the tag and then "00000000000a". An empty tag leaves the number
    // as it is. The tag can't be longer than 16 characters.
    std::string id = tag + std::string(digits).substr(tag.size());
    std::ofstream(site.dir.path() / "data/.outbox" / (id + ".0." + std::to_string(due) + ".mail"))
        << "kept";
  }
}

const std::string typed = "email=ann%40example.org&message=Hi+%3Cthere%3E";

// The contact page gave the typed message back with section's text.
void expectTypedBack(const ts::HttpResponse& res, const std::string& text) {
  EXPECT_NE(res.body.find(text), std::string::npos) << res.body;
  EXPECT_NE(res.body.find("value=\"ann@example.org\""), std::string::npos) << res.body;
  EXPECT_NE(res.body.find(">Hi &lt;there&gt;</textarea>"), std::string::npos) << res.body;
}

}  // namespace

TEST_F(Contact, ARelaysPermanentRefusalSetsTheMessageAsideOnce) {
  struct Case {
    std::string name;
    ts::RelayScript script;
    std::string why;
  };
  ts::RelayScript rcpt, dataEnd;
  rcpt.rcpt = "550 5.1.1 no such user";
  dataEnd.dataEnd = "554 5.7.1 rejected as spam";
  const std::vector<Case> cases = {{"to RCPT", rcpt, "550 5.1.1 no such user"},
                                   {"after the data", dataEnd, "554 5.7.1 rejected as spam"}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    relay.setScript(c.script);
    auto res = postMessage(site.port, "email=ann&message=refused");
    EXPECT_EQ(res.status, 502) << c.name;
    // Nothing clears data/failed/ between the cases, so it holds one more file after each.
    ASSERT_EQ(failedFiles(site).size(), i + 1) << c.name;
    EXPECT_EQ(keptMessages(site), 0u) << c.name;
    EXPECT_TRUE(server.waitForLog(", moved to data/failed/: " + c.why + "\n")) << c.name;
  }
  // A message kept after a temporary failure is set aside at the retry that is refused.
  ts::RelayScript busy;
  // A 4xx reply is temporary, so the same RCPT step that set a message aside above now leaves it
  // in the outbox.
  busy.rcpt = "451 4.3.0 try again later";
  relay.setScript(busy);
  EXPECT_EQ(postMessage(site.port, "email=ann&message=later").status, 202);
  ASSERT_EQ(keptMessages(site), 1u);
  std::string id = keptIds(site).front();
  relay.setScript(rcpt);
  // The id ties the log line to this very message, as two refusals were logged before it.
  EXPECT_TRUE(server.waitForLog("mail: refused " + id + ", moved to data/failed/: 550 5.1.1"))
      << server.standardError();
  EXPECT_TRUE(waitForKept(site, 0));
  // Two from the cases above and one from the retry.
  EXPECT_EQ(failedFiles(site).size(), 3u);
  // None is tried again, and each refusal is logged once.
  std::size_t connections = relay.connectionCount();
  std::this_thread::sleep_for(2500ms);
  // Attempts can fail without leaving a message at the relay, so it is connections that are
  // compared here.
  EXPECT_EQ(relay.connectionCount(), connections);
  std::string log = server.standardError();
  std::size_t refusals = 0;
  for (std::size_t at = log.find("mail: refused "); at != std::string::npos;
       at = log.find("mail: refused ", at + 1))
    ++refusals;
  EXPECT_EQ(refusals, 3u) << log;
  // The owner reads them as they were kept: each file one message, whole.
  std::multiset<std::string> texts;
  for (const std::string& name : failedFiles(site)) {
    auto kept = platform::readFile((site.dir.path() / "data/failed" / name).string());
    ASSERT_TRUE(kept) << name;
    auto m = service::parseStoredMail(*kept);
    ASSERT_TRUE(m) << name << ": " << m.error().text();
    texts.insert(m->message);
  }
  EXPECT_EQ(texts, (std::multiset<std::string>{"later", "refused", "refused"}));
}

TEST_F(Contact, AFullOutboxTurnsAMessageAwayWithTryLater) {
  const std::string client = "203.0.113.50";
  const std::string forwarded = "X-Forwarded-For: " + client + "\r\n";
  struct Case {
    std::string name, tag, headers;
    int count;
  };
  // The small case has to come first: once the outbox as a whole is full, the other client checked
  // below would be turned away too. The 1000 files of the second case have no tag and come on top
  // of the first ten.
  const std::vector<Case> cases = {
      {"the client's share", tagOf(client), forwarded, 10},
      {"the outbox in all", "", "", 1000},
  };
  for (const Case& c : cases) {
    keepMessages(site, c.tag, c.count);
    // Taken before the post, so the checks below show that a message turned away is neither kept
    // nor offered to the relay.
    std::size_t before = keptMessages(site), connections = relay.connectionCount();
    auto res = post(typed, "/contact/post", form + c.headers);
    EXPECT_EQ(res.status, 503) << c.name;
    EXPECT_EQ(res.header("retry-after"), "60") << c.name;
    expectTypedBack(res, "Too many messages are waiting");
    EXPECT_EQ(keptMessages(site), before) << c.name;
    EXPECT_EQ(relay.connectionCount(), connections) << c.name;
    // Another client still has its share of the outbox.
    if (!c.tag.empty())
      EXPECT_EQ(post(typed, "/contact/post", form + "X-Forwarded-For: 203.0.113.51\r\n").status,
                200);
  }
}

TEST_F(Contact, MessagesBeyondTheBurstGetSlowDown) {
  const std::string forwarded = "X-Forwarded-For: 198.51.100.9\r\n";
  // These ten are delivered at once and leave nothing in the outbox, so the refusal that follows
  // comes from the rate of posting and not from a full outbox.
  for (int i = 0; i < 10; ++i)
    ASSERT_EQ(
        post("email=a&message=" + std::to_string(i), "/contact/post", form + forwarded).status, 200)
        << i;
  auto res = post(typed, "/contact/post", form + forwarded);
  EXPECT_EQ(res.status, 429);
  // The wait depends on how long the ten posts took, so just its lower bound is fixed.
  EXPECT_GE(std::stoi(res.header("retry-after")), 1);
  expectTypedBack(res, "Too many messages in a short time");
  // Index 10 would be the eleventh message, the one refused.
  EXPECT_FALSE(relay.waitForMessage(10, 1s));
}

TEST_F(Contact, UnderTheDiskReserveNothingIsKeptOrSent) {
  std::filesystem::path data = site.dir.path() / "data";
  // A tmpfs over data/, nearly filled, so the server's next look finds the reserve reached.
  if (::mount("tmpfs", data.c_str(), "tmpfs", 0, "size=8m,mode=0700") != 0)
    GTEST_SKIP() << "can't mount a tmpfs here (" << std::strerror(errno)
                 << "): it takes root, or a namespace of one's own";
  // 7 MiB and 700 KiB are 8056832 of the 8388608 bytes, which leaves at most 324 KiB free. The
  // temporary stream closes at the end of this statement, so the bytes are written before the
  // post.
  std::ofstream(data / ".ballast") << std::string(7 * (1 << 20) + 700 * 1024, 'x');
  // The request alone runs while the mount is up. The checks follow the unmount, so a failing one
  // can't leave it in place.
  auto res = post(typed);
  ::umount2(data.c_str(), MNT_DETACH);
  EXPECT_EQ(res.status, 507);
  expectTypedBack(res, "disk is nearly full");
  EXPECT_EQ(relay.connectionCount(), 0u);
  EXPECT_TRUE(server.waitForLog("507 POST /contact/post from 127.0.0.1: "))
      << server.standardError();
}
