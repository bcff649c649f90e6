// The contact form through build/brindle and a scripted relay on localhost:587, where the
// server's compiled-in relay points.
#include <gtest/gtest.h>

#include "support/http_client.h"
#include "support/scripted_relay.h"
#include "support/server_process.h"

namespace ts = test_support;
using namespace std::chrono_literals;

namespace {

// Ends in CR LF because ts::request pastes extra headers into the request head as they are;
// without it the next header line would run into this one.
const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";

class Contact : public ::testing::Test {
 protected:
  // Stops the test at once if port 587 could not be taken or the server does not come up;
  // otherwise the cause would show only as an unexpected 502.
  void SetUp() override {
    ASSERT_FALSE(relay.error()) << relay.error().text();
    ASSERT_TRUE(server.waitForPort(site.port)) << server.standardError();
  }

  ts::HttpResponse post(const std::string& body, const std::string& target = "/contact/post",
                        const std::string& headers = form) {
    return ts::request(site.port, "POST", target, body, headers);
  }

  // Declaration order is start order: the relay listens before the server runs, and the server is
  // given the path of a site copy that must already exist. Destruction goes the other way, so the
  // relay outlives the server object.
  ts::ScriptedRelay relay{{}, 587};
  ts::SiteCopy site;
  ts::ServerProcess server{site.dir.path()};
};

}  // namespace

TEST_F(Contact, MailsTheMessageThenEchoesItAndConfirms) {
  auto res = post("email=ann&message=Hi");
  EXPECT_EQ(res.status, 200);
  EXPECT_NE(res.body.find("<title>Message sent"), std::string::npos) << res.body;
  auto message = relay.waitForMessage(0, 5s);
  ASSERT_TRUE(message);
  // The envelope names the owner on both sides; the posted address "ann" appears only in the echo
  // on standard output. The relay's default EHLO reply offers 8BITMIME, without which a client may
  // not send BODY=8BITMIME.
  EXPECT_EQ(message->mail, "MAIL FROM:<owner@localhost> BODY=8BITMIME");
  EXPECT_EQ(message->rcpt, std::vector<std::string>{"RCPT TO:<owner@localhost>"});
  // The posted text has no line end, but the closing dot needs a line of its own, so "Hi" arrives
  // with CR LF added.
  EXPECT_EQ(message->content, "Hi\r\n");
  // The page comes only after the whole exchange, QUIT included.
  EXPECT_TRUE(relay.received(0).ends_with("QUIT\r\n")) << relay.received(0);
  EXPECT_EQ(server.standardOutput(), "{ann Hi}\n");
}

TEST_F(Contact, TakesFieldsOnlyFromTheUrlEncodedBody) {
  struct Case {
    std::string name, target, body, headers, echo;
  };
  // The echo is "{email message}", so two empty fields leave just the space between them. In the
  // last case "%40" becomes "@", "%25" becomes "%", "+" a space and "%0A" a line feed.
  const std::vector<Case> cases = {
      {"no fields", "/contact/post", "", form, "{ }\n"},
      {"fields in the query only", "/contact/post?email=a&message=b", "", form, "{ }\n"},
      {"multipart form", "/contact/post",
       "--XB\r\nContent-Disposition: form-data; name=\"message\"\r\n\r\nhello\r\n--XB--\r\n",
       "Content-Type: multipart/form-data; boundary=XB\r\n", "{ }\n"},
      {"text kept as typed", "/contact/post", "email=a%40b.c&message=50%25+off%0A.dot+line", form,
       "{a@b.c 50% off\n.dot line}\n"},
  };
  // One server process serves all the cases, so its output grows: after the second case it should
  // read "{ }\n{ }\n".
  std::string echoes;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    auto res = post(c.body, c.target, c.headers);
    EXPECT_EQ(res.status, 200) << c.name;
    echoes += c.echo;
    EXPECT_TRUE(server.waitForOutput(echoes, 5s)) << c.name << ": " << server.standardOutput();
    // Each case mails one message, so the case index is also the message index. Stopping here on a
    // missing message means the optionals dereferenced after the loop hold a value.
    ASSERT_TRUE(relay.waitForMessage(i, 5s)) << c.name;
  }
  // The bare line feed of the form reaches the relay as CR LF. The second check looks at the raw
  // bytes, where the line starting with a dot carries the extra dot that content has had removed.
  EXPECT_EQ(relay.waitForMessage(3, 1s)->content, "50% off\r\n.dot line\r\n");
  EXPECT_NE(relay.waitForMessage(3, 1s)->data.find("\r\n..dot line"), std::string::npos);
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
  // The second case has a sound body and fails on its query alone, so the query is parsed even
  // though its fields are not used. The third fails on a media type that has no names around its
  // slash.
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
  // Not even a connection was opened, so the form is read in full before the relay is dialled.
  EXPECT_EQ(relay.connectionCount(), 0u);
  EXPECT_EQ(server.standardOutput(), "");
}

TEST_F(Contact, AFailedDeliveryAnswers502AndTheSiteGoesOn) {
  // Only the MAIL reply changes, so greeting and EHLO still succeed and the delivery fails in the
  // middle of the exchange. The script must be set before the post.
  ts::RelayScript refusing;
  refusing.mail = "530 5.7.0 Must issue a STARTTLS command first";
  relay.setScript(refusing);
  auto res = post("email=ann&message=Hi");
  EXPECT_EQ(res.status, 502);
  EXPECT_EQ(res.body, "502 message could not be delivered\n");
  EXPECT_EQ(res.header("content-type"), "text/plain; charset=utf-8");
  // The relay's own words go to the log, while the visitor gets only the fixed text compared
  // above.
  EXPECT_TRUE(server.waitForLog("530 5.7.0 Must issue a STARTTLS command first\n"));
  // The relay keeps reading after a refusal, so this would time out if the server left the
  // connection open without QUIT.
  EXPECT_TRUE(relay.waitForClose(0, 5s));
  EXPECT_EQ(server.standardOutput(), "");
  EXPECT_EQ(ts::request(site.port, "GET", "/").status, 200);
}

// Does without the Contact fixture because that would start a relay; here nothing may be listening
// on port 587.
TEST(ContactRelayDown, AnUnreachableRelayAnswers502AndTheSiteGoesOn) {
  ts::SiteCopy site;
  ts::ServerProcess server(site.dir.path());
  ASSERT_TRUE(server.waitForPort(site.port));
  auto res = ts::request(site.port, "POST", "/contact/post", "email=a&message=b", form);
  EXPECT_EQ(res.status, 502);
  EXPECT_EQ(res.body, "502 message could not be delivered\n");
  EXPECT_TRUE(server.waitForLog("connection refused\n")) << server.standardError();
  EXPECT_EQ(ts::request(site.port, "GET", "/contact/").status, 200);
  EXPECT_EQ(server.standardOutput(), "");
}
