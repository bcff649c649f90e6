// The pages as a visitor meets them: view, edit and save through real requests to
// build/brindle in a copy of the sample site, down to the bytes of the page files.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "support/content_types.h"
#include "support/files.h"
#include "support/http_client.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace ts = test_support;
namespace fs = std::filesystem;
using ts::formEncode;
using ts::htmlType;
using ts::modeOf;
using ts::request;
using ts::textType;
using ts::urlEncoded;
using namespace std::chrono_literals;

namespace {

// Sends requests to a server process that runs on a copy of the sample site, and compares what it
// answers with the page files it leaves on disk. Helpers build multipart bodies on one side and
// cut the text out of the view and edit pages on the other, so a text can be followed from the
// form to the file and back to the page. Most suites are other names for the one fixture, which
// starts the server before each test. The test of left-over temporary files starts its own,
// because its files have to be there first.
const std::string boundary = "brindle-test-boundary-3f9c";
// Ends with its line break because the tests join header lines as they are. It is built from
// boundary, which must therefore be defined above it.
const std::string multipartType =
    "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n";

struct FormPart {
  std::string name;
  std::string value;
  std::string filename = "";  // a file part when not empty
};

// Names, file names and values go in unescaped, so the caller has to choose ones that hold no
// quote or delimiter where it matters. The line break after a value belongs to the next delimiter
// and is not part of the value.
std::string multipartBody(const std::vector<FormPart>& parts) {
  std::string body;
  for (const auto& p : parts) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
    if (!p.filename.empty()) body += "; filename=\"" + p.filename + "\"";
    body += "\r\n\r\n" + p.value + "\r\n";
  }
  // The closing delimiter has two more dashes at its end; the tests of broken forms leave it out
  // on purpose.
  return body + "--" + boundary + "--\r\n";
}

// Undoes HTML escaping; nothing when an entity is not one the templates produce.
std::optional<std::string> unescapeHtml(std::string_view html) {
  std::string out;
  for (std::size_t i = 0; i < html.size(); ++i) {
    if (html[i] != '&') {
      out += html[i];
      continue;
    }
    std::size_t semicolon = html.find(';', i);
    // A bare ampersand counts as an error, so a page that forgot to escape one fails the
    // comparison.
    if (semicolon == std::string_view::npos) return std::nullopt;
    // The name between the ampersand and the semicolon: for "&lt;" at i = 0 the semicolon is at 3,
    // which leaves the 2 characters "lt".
    std::string_view entity = html.substr(i + 1, semicolon - i - 1);
    if (entity == "amp")
      out += '&';
    else if (entity == "lt")
      out += '<';
    else if (entity == "gt")
      out += '>';
    else if (entity == "quot" || entity == "#34" || entity == "#x22")
      out += '"';
    else if (entity == "apos" || entity == "#39" || entity == "#x27")
      out += '\'';
    else
      return std::nullopt;
    // The loop's ++i then steps past the semicolon. What was just unescaped is not read again, so
    // "&amp;lt;" gives "&lt;" and not "<".
    i = semicolon;
  }
  return out;
}

// The raw markup between the first open and the close that follows it.
std::optional<std::string> between(const std::string& html, const std::string& open,
                                   const std::string& close) {
  std::size_t from = html.find(open);
  if (from == std::string::npos) return std::nullopt;
  from += open.size();
  // Searched from the end of the opening markup, so an earlier closing tag does not count.
  std::size_t to = html.find(close, from);
  if (to == std::string::npos) return std::nullopt;
  return html.substr(from, to - from);
}

// The page text as the view page shows it (its markup still escaped).
std::optional<std::string> viewMarkup(const std::string& html) {
  // Stops at the first closing div. That is the page's own as long as the text is escaped; if a
  // raw one slipped through, the result would be cut short and differ from the text.
  return between(html, "<div class=\"text\">", "</div>");
}

// The textarea's content as a browser takes it: the line break right after the start tag is
// dropped, the rest unescaped.
std::optional<std::string> editText(const std::string& html) {
  auto raw = between(html, "<textarea name=\"body\" rows=\"16\" cols=\"80\">", "</textarea>");
  // The line break has to be there: without it a browser would drop the first line break of a text
  // that begins with one. Nothing is returned then, which differs from the empty string of an
  // empty page.
  if (!raw || !raw->starts_with('\n')) return std::nullopt;
  return unescapeHtml(std::string_view(*raw).substr(1));
}

// A running copy of the sample site.
class Pages : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test's body from running against a server that never came up.
  void SetUp() override {
    ASSERT_TRUE(running.ready) << server.standardError();
    // The tests compare the text in the view character for character, which a page rendered as
    // markup would not allow.
    site.viewAsPlainText();
  }

  int port() const { return site.port; }
  fs::path pageFile(const std::string& title) const {
    return site.dir.path() / "data" / (title + ".txt");
  }
  std::string stored(const std::string& title) const {
    return ts::readFileOrEmpty(pageFile(title));
  }
  std::vector<std::string> dataFiles() const { return ts::dataFiles(site.dir.path() / "data"); }

  // The text is form-encoded, so any bytes can be sent. The title goes into the path as it is.
  ts::HttpResponse save(const std::string& title, const std::string& text) {
    return request(port(), "POST", "/save/" + title, "body=" + formEncode(text), urlEncoded);
  }

  // Has to stay above the two references, which are bound to its parts; members are initialized in
  // the order they are declared.
  ts::RunningSite running;
  ts::SiteCopy& site = running.site;
  ts::ServerProcess& server = running.server;
};

using PagesForm = Pages;
using PagesFormFailure = Pages;
using PagesBytes = Pages;
using PagesEscaping = Pages;
using PagesConnection = Pages;
using PagesConcurrency = Pages;

}  // namespace

TEST_F(Pages, FirstViewOfANewTitleLeadsToAnEmptyEditForm) {
  auto view = request(port(), "GET", "/view/Garden");
  EXPECT_EQ(view.status, 302);
  EXPECT_EQ(view.header("location"), "/edit/Garden");
  EXPECT_EQ(view.header("content-type"), htmlType);
  // A redirect that answers a GET carries a small HTML link, while the one that answers a POST has
  // no body.
  EXPECT_EQ(view.body, "<a href=\"/edit/Garden\">Found</a>.\n\n");

  auto edit = request(port(), "GET", "/edit/Garden");
  EXPECT_EQ(edit.status, 200);
  EXPECT_EQ(edit.header("content-type"), htmlType);
  EXPECT_NE(edit.body.find("<form action=\"/save/Garden\" method=\"post\">"), std::string::npos)
      << edit.body;
  // Holds only if the textarea was found and is empty; a form without it would give no value at
  // all, which is not equal to "".
  EXPECT_EQ(editText(edit.body), "");
  EXPECT_FALSE(fs::exists(pageFile("Garden")));  // looking creates nothing
}

TEST_F(Pages, PostedTextIsStoredExactlyAndRedirectsToTheView) {
  auto res = request(port(), "POST", "/save/Garden", "body=hello", urlEncoded);
  EXPECT_EQ(res.status, 302);
  EXPECT_EQ(res.header("location"), "/view/Garden");
  EXPECT_EQ(res.body, "");
  EXPECT_FALSE(res.has("content-type"));
  EXPECT_EQ(stored("Garden"), "hello");
  // A page file made by a save can be read and written by its owner only.
  EXPECT_EQ(modeOf(pageFile("Garden")), 0600);

  auto view = request(port(), "GET", "/view/Garden");
  EXPECT_EQ(view.status, 200);
  EXPECT_NE(view.body.find("<h1>Garden</h1>"), std::string::npos);
  EXPECT_EQ(viewMarkup(view.body), "hello");
  EXPECT_EQ(editText(request(port(), "GET", "/edit/Garden").body), "hello");
  EXPECT_EQ(dataFiles(),
            (std::vector<std::string>{"Garden.txt", "Welcome.txt"}));  // no temporary left
}

TEST_F(Pages, SavingOverAPageReplacesItAndKeepsItsMode) {
  // Differs on purpose from the 0600 that a new page gets, so a save that lost the old mode would
  // be noticed.
  fs::permissions(pageFile("Welcome"), fs::perms(0604));
  ASSERT_EQ(save("Welcome", "short").status, 302);
  EXPECT_EQ(stored("Welcome"), "short");
  EXPECT_EQ(modeOf(pageFile("Welcome")), 0604);
}

TEST_F(Pages, ASaveWithoutABodyFieldStoresAnEmptyPageThatStillViews) {
  // Neither a query nor a body gives the field, and the text of the sample page is replaced by an
  // empty one.
  auto res = request(port(), "GET", "/save/Welcome");
  EXPECT_EQ(res.status, 302);
  EXPECT_EQ(res.header("location"), "/view/Welcome");
  EXPECT_EQ(res.header("content-type"), htmlType);
  EXPECT_EQ(res.body, "<a href=\"/view/Welcome\">Found</a>.\n\n");
  // Checked on its own, so that the empty text below is known to come from a file that is there.
  EXPECT_TRUE(fs::exists(pageFile("Welcome")));
  EXPECT_EQ(stored("Welcome"), "");

  auto view = request(port(), "GET", "/view/Welcome");
  EXPECT_EQ(view.status, 200);  // an empty page is a page, not a missing one
  EXPECT_EQ(viewMarkup(view.body), "");
  EXPECT_EQ(editText(request(port(), "GET", "/edit/Welcome").body), "");
}

TEST_F(Pages, WithoutADataDirectorySavesFailAndNothingIsCreated) {
  test_support::removeFolderInUse(site.dir.path() / "data");
  // The text comes from the query, so both methods get as far as writing the file and fail there
  // with the same message.
  for (std::string method : {"POST", "GET"}) {
    auto res = request(port(), method, "/save/Home?body=x");
    EXPECT_EQ(res.status, 500) << method;
    EXPECT_EQ(res.body, "open data/Home.txt: no such file or directory\n") << method;
    EXPECT_EQ(res.header("content-type"), textType);
    EXPECT_EQ(res.header("x-content-type-options"), "nosniff");
  }
  // Viewing treats the title as one not written yet, even though the whole folder is missing.
  auto view = request(port(), "GET", "/view/Home");
  EXPECT_EQ(view.status, 302);
  EXPECT_EQ(view.header("location"), "/edit/Home");
  EXPECT_EQ(editText(request(port(), "GET", "/edit/Home").body), "");
  // Neither the saves nor the views may bring the folder back.
  EXPECT_FALSE(fs::exists(site.dir.path() / "data"));
}

TEST_F(PagesForm, TakesBodyFromTheFormBodyThenTheQueryThenMultipart) {
  struct Case {
    std::string name;
    std::string method;
    std::string target;
    std::string headers;
    std::string body;
    std::string stored;
  };
  const std::string withCapitals =
      "Content-Type: Application/X-WWW-Form-Urlencoded; charset=utf-8\r\n";
  // The first source that has the field wins. With "/save/X?body=query" and the form body
  // "body=form" the page becomes "form"; with "other=1" as the form body the query's value is
  // taken; and a multipart field loses to the query. A GET does not read a URL-encoded body but
  // does read a multipart one.
  const std::vector<Case> cases = {
      {"query of a GET", "GET", "/save/X?body=abc", "", "", "abc"},
      {"form body before query", "POST", "/save/X?body=query", urlEncoded, "body=form", "form"},
      {"query when the form body lacks it", "POST", "/save/X?body=q", urlEncoded, "other=1", "q"},
      {"first of repeated fields", "POST", "/save/X", urlEncoded, "body=first&body=second",
       "first"},
      {"semicolon separates pairs", "POST", "/save/X", urlEncoded, "a=1;body=semi;b=2", "semi"},
      {"media type in any case, with parameters", "POST", "/save/X", withCapitals, "body=cased",
       "cased"},
      {"PUT reads its form body", "PUT", "/save/X", urlEncoded, "body=put", "put"},
      {"GET ignores a URL-encoded body", "GET", "/save/X", urlEncoded, "body=ignored", ""},
      {"no content type, no body fields", "POST", "/save/X", "", "body=ignored", ""},
      {"query before multipart", "POST", "/save/X?body=q", multipartType,
       multipartBody({{"body", "m"}}), "q"},
      {"multipart of a GET", "GET", "/save/X", multipartType,
       multipartBody({{"a", "1"}, {"body", "m"}}), "m"},
      {"multipart file part is no value", "POST", "/save/X", multipartType,
       multipartBody({{"body", "file text", "notes.txt"}}), ""},
  };
  for (const auto& c : cases) {
    // Each case starts from a known text, so a save that wrote nothing cannot pass, not even where
    // an empty page is expected.
    site.dir.write("data/X.txt", "old text");
    auto res = request(port(), c.method, c.target, c.body, c.headers);
    EXPECT_EQ(res.status, 302) << c.name << ": " << res.body;
    EXPECT_EQ(res.header("location"), "/view/X") << c.name;
    EXPECT_EQ(stored("X"), c.stored) << c.name;
  }
}

TEST_F(PagesFormFailure, AFormThatCannotBeReadAnswers500AndLeavesThePage) {
  struct Case {
    std::string name;
    std::string method;
    std::string target;
    std::string headers;
    std::string body;
    std::string error;  // the reply's text, or its start when prefixOnly
    bool prefixOnly = false;
    std::size_t sent = std::string::npos;  // bytes of body sent before the client stops sending
  };
  // Written out by hand here, so that single cases can leave it off or put something broken before
  // it.
  const std::string multipartTrailer = "--" + boundary + "--\r\n";
  // Ends right after the blank line; a case adds the value and the ending it wants.
  const std::string oneField =
      "--" + boundary + "\r\nContent-Disposition: form-data; name=\"body\"\r\n\r\n";
  // In the first case "body=" and 10485756 letters make 10485761 bytes, one over the limit, and
  // none of them is sent. In the second, 40 of 105 bytes arrive before the client stops.
  const std::vector<Case> cases = {
      {"URL-encoded body declared over 10485760 bytes, refused before it is sent", "POST",
       "/save/Keep", urlEncoded, "body=" + std::string(10485760 - 4, 'x'), "http: POST too large",
       false, 0},
      {"URL-encoded body cut short", "POST", "/save/Keep", urlEncoded,
       "body=" + std::string(100, 'x'), "unexpected EOF", false, 40},
      {"bad media parameter", "POST", "/save/Keep",
       "Content-Type: application/x-www-form-urlencoded; charset\r\n", "body=new", "mime: ", true},
      {"no subtype", "POST", "/save/Keep", "Content-Type: text/\r\n", "body=new", "mime: ", true},
      {"unreadable type on a GET", "GET", "/save/Keep?body=new", "Content-Type: not a type\r\n", "",
       "mime: ", true},
      {"multipart without boundary", "POST", "/save/Keep", "Content-Type: multipart/form-data\r\n",
       multipartBody({{"body", "new"}}), "no multipart boundary param in Content-Type"},
      {"multipart without its closing delimiter", "POST", "/save/Keep", multipartType,
       oneField + "new\r\n", "multipart: ", true},
      {"multipart part header without colon", "POST", "/save/Keep", multipartType,
       "--" + boundary + "\r\nnot a header\r\n\r\nnew\r\n" + multipartTrailer, "multipart: ", true},
      {"multipart fields over 32 MiB", "POST", "/save/Keep", multipartType,
       oneField + std::string(32 << 20, 'x') + "\r\n" + multipartTrailer,
       "multipart: message too large"},
      {"bad escape in the body field", "POST", "/save/Keep", urlEncoded, "body=new%zz",
       "invalid URL escape \"%zz\""},
      {"bad escape beside a good body field", "POST", "/save/Keep", urlEncoded, "body=new&x=%zz",
       "invalid URL escape \"%zz\""},
      {"escape cut short at the end", "POST", "/save/Keep", urlEncoded, "body=new%4",
       "invalid URL escape \"%4\""},
      {"bad escape in the query", "POST", "/save/Keep?x=%zz", urlEncoded, "body=new",
       "invalid URL escape \"%zz\""},
      {"bad escape in the query of a GET", "GET", "/save/Keep?body=%zz", "", "",
       "invalid URL escape \"%zz\""},
      {"the body's failure is the one reported", "POST", "/save/Keep?body=%yy", urlEncoded,
       "body=%zz", "invalid URL escape \"%zz\""},
  };
  // The CR LF and the mode 0640 set below are there to show a rewrite: a save that normalized line
  // breaks or made a new file with default rights would change one of them.
  const std::string old = "old text\r\nof the page";
  site.dir.write("data/Keep.txt", old);
  fs::permissions(pageFile("Keep"), fs::perms(0640));
  for (const auto& c : cases) {
    ts::HttpResponse res;
    if (c.sent == std::string::npos) {
      res = request(port(), c.method, c.target, c.body, c.headers);
    } else {
      // The head declares the full length but only the first c.sent bytes follow. The client then
      // closes its sending side and still reads the answer.
      std::string raw = ts::sendThenHalfClose(
          port(), c.method + " " + c.target + " HTTP/1.1\r\nHost: x\r\n" + c.headers +
                      "Content-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" +
                      c.body.substr(0, c.sent));
      // The status code starts at offset 9, after "HTTP/1.1 ", and ends at 12. A shorter answer
      // counts as status 0 and fails the check below.
      res.status = raw.size() > 12 ? std::atoi(raw.c_str() + 9) : 0;
      std::size_t headEnd = raw.find("\r\n\r\n");
      res.body = headEnd == std::string::npos ? "" : raw.substr(headEnd + 4);
      // Only the one header that the checks below look at is carried over from the raw answer.
      if (raw.find("\r\nContent-Type: " + textType + "\r\n") != std::string::npos)
        res.headers.emplace("content-type", textType);
    }
    EXPECT_EQ(res.status, 500) << c.name;
    // For these cases the rest of the message is left open, but it still has to end with a line
    // break.
    if (c.prefixOnly)
      EXPECT_TRUE(res.body.starts_with(c.error) && res.body.ends_with("\n"))
          << c.name << ": " << res.body;
    else
      EXPECT_EQ(res.body, c.error + "\n") << c.name;
    EXPECT_EQ(res.header("content-type"), textType) << c.name;
    // Checked after each case, so a failure names the form that damaged the page.
    EXPECT_EQ(stored("Keep"), old) << c.name;
    EXPECT_EQ(modeOf(pageFile("Keep")), 0640) << c.name;
  }
  // After all the refused forms no temporary file is left beside the pages.
  EXPECT_EQ(dataFiles(), (std::vector<std::string>{"Keep.txt", "Welcome.txt"}));
  EXPECT_EQ(viewMarkup(request(port(), "GET", "/view/Keep").body), old);
}

TEST_F(PagesBytes, StoresTheTextExactlyAsReceived) {
  struct Case {
    std::string name;
    std::string encodedBody;  // the URL-encoded form body
    std::string stored;
  };
  // The form rules are the only change made to the bytes: "a+b%2Bc++" becomes "a b+c" and two
  // spaces. The text with a NUL is given its length of 4, since it would otherwise end at the NUL.
  // The last body is 5 bytes of "body=" and 10485755 letters, just at the limit.
  const std::vector<Case> cases = {
      {"CR LF, escaped", "body=one%0D%0Atwo%0D%0A", "one\r\ntwo\r\n"},
      {"CR LF and a lone CR, raw", "body=one\r\ntwo\rthree\n", "one\r\ntwo\rthree\n"},
      {"plus is a space, %2B a plus", "body=a+b%2Bc++", "a b+c  "},
      {"UTF-8", "body=Gr%C3%BC%C3%9Fe%20%E6%97%A5%E6%9C%AC", "Grüße 日本"},
      {"raw non-ASCII bytes", "body=caf\xc3\xa9", "caf\xc3\xa9"},
      {"bytes that are no UTF-8, and NUL", "body=%FF%FE%00x", std::string("\xff\xfe\0x", 4)},
      {"escapes in either case", "body=%2b%2B%c3%A9", "++\xc3\xa9"},
      {"an equals sign in the value", "body=a=b", "a=b"},
      {"URL-encoded body at exactly 10485760 bytes", "body=" + std::string(10485760 - 5, 'y'),
       std::string(10485760 - 5, 'y')},
  };
  for (const auto& c : cases) {
    auto res = request(port(), "POST", "/save/Bytes", c.encodedBody, urlEncoded);
    EXPECT_EQ(res.status, 302) << c.name << ": " << res.body;
    EXPECT_TRUE(stored("Bytes") == c.stored) << c.name;  // no dump of 10 MiB on failure
  }
}

TEST_F(PagesBytes, StoresA5MiBMultipartTextOfEveryByteValue) {
  // 5242880 bytes, which stays below the 32 MiB at which multipart fields are refused.
  std::string text(5 << 20, '\0');
  // A fixed start value gives the same bytes on each run, so a failure can be repeated.
  std::uint32_t state = 12345;
  for (char& c : text) {
    // Relies on unsigned arithmetic wrapping around at 32 bits.
    state = state * 1103515245 + 12345;
    // Takes the top eight bits, because the low bits of such a generator repeat after a few steps.
    c = static_cast<char>(state >> 24);
  }
  // A delimiter inside the text would end the field early, and the test would then fail for the
  // wrong reason.
  ASSERT_EQ(text.find("\n--" + boundary), std::string::npos);
  auto res = request(port(), "POST", "/save/Big", multipartBody({{"body", text}}), multipartType);
  EXPECT_EQ(res.status, 302) << res.body;
  EXPECT_TRUE(stored("Big") == text);
}

TEST_F(PagesEscaping, TextNeverBecomesMarkupAndTheEditFormGivesItBack) {
  const std::vector<std::string> texts = {
      "<script>alert(\"x\" & 'y')</script>",
      "</div></textarea><b>bold</b>",
      "\"><img src=x onerror=alert(1)>",
      "a &amp; b &lt; c",  // entities in the text itself stay text
      "\nbegins with a line break",
      "\n\ntwo line breaks, then\r\nCR LF",
      "Grüße 'quoted' \"twice\"",
  };
  // The texts are saved one after another over the same page, so each round also has to replace
  // the one before.
  for (const auto& text : texts) {
    ASSERT_EQ(save("Risky", text).status, 302) << text;
    ASSERT_EQ(stored("Risky"), text);

    auto view = request(port(), "GET", "/view/Risky");
    EXPECT_EQ(view.status, 200) << text;
    auto shown = viewMarkup(view.body);
    ASSERT_TRUE(shown) << view.body;
    // No raw angle bracket may stand between the page's own tags.
    EXPECT_EQ(shown->find_first_of("<>"), std::string::npos) << *shown;
    // Together with the check above this shows that the text was escaped exactly once: "&amp;" in
    // the text has to appear as "&amp;amp;", or unescaping would not give it back.
    EXPECT_EQ(unescapeHtml(*shown), text);

    auto edit = request(port(), "GET", "/edit/Risky");
    EXPECT_EQ(edit.status, 200) << text;
    // Cut out again in raw form, since editText hands back the text already unescaped.
    auto form =
        between(edit.body, "<textarea name=\"body\" rows=\"16\" cols=\"80\">", "</textarea>");
    ASSERT_TRUE(form) << edit.body;
    EXPECT_EQ(form->find_first_of("<>"), std::string::npos) << *form;
    // Covers the texts that begin with a line break: the form has to send one more than the text
    // holds, because the first is dropped on reading.
    EXPECT_EQ(editText(edit.body), text);
    // These search the whole page, in case the text turns up somewhere outside the textarea.
    EXPECT_EQ(edit.body.find("<b>"), std::string::npos);
    EXPECT_EQ(edit.body.find("<img"), std::string::npos);
    EXPECT_EQ(edit.body.find("<script>"), std::string::npos);
  }
}

TEST_F(PagesConnection, ExpectContinueGetsTheInterimReplyBeforeTheBodyIsSent) {
  ts::Connection c("127.0.0.1", port());
  std::string body = "body=" + formEncode("sent after 100");
  // Sends the head alone, with the length of a body that is held back until the server asks for
  // it.
  c.send("POST /save/Welcome HTTP/1.1\r\nHost: x\r\n" + urlEncoded +
         "Expect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
  // Has to come before the body is sent; if the server waited for the body first, both sides would
  // wait for each other.
  auto interim = c.receive();
  EXPECT_EQ(interim.statusLine, "HTTP/1.1 100 Continue");
  c.send(body);
  // The final answer follows the interim one on the same connection.
  auto res = c.receive();
  EXPECT_EQ(res.status, 302);
  EXPECT_EQ(res.header("location"), "/view/Welcome");
  EXPECT_EQ(stored("Welcome"), "sent after 100");
}

TEST_F(PagesConnection, ReadsAChunkedBodyAcrossChunkBorders) {
  ts::Connection c("127.0.0.1", port());
  // The escape %6C is split between two chunks.
  c.send(
      "POST /save/Chunked HTTP/1.1\r\nHost: x\r\n" + urlEncoded +
      "Transfer-Encoding: chunked\r\n\r\n5\r\nbody=\r\n4\r\nhel%\r\n3;ext=1\r\n6Co\r\n0\r\n\r\n");
  // The chunks of 5, 4 and 3 bytes join to "body=hel%6Co", which decodes to "hello". The ";ext=1"
  // behind a size is a chunk extension and not part of the text.
  auto res = c.receive();
  EXPECT_EQ(res.status, 302) << res.body;
  EXPECT_EQ(stored("Chunked"), "hello");

  std::string multipart = multipartBody({{"body", std::string(40000, 'm')}});
  std::string chunked;
  // The last piece is shorter, as substr stops at the end of the string. The chunk borders fall
  // without regard to the multipart structure.
  for (std::size_t at = 0; at < multipart.size(); at += 7000) {
    std::string piece = multipart.substr(at, 7000);
    char size[16];
    // Chunk sizes are written in hexadecimal: 7000 becomes 1b58.
    std::snprintf(size, sizeof size, "%zx", piece.size());
    chunked += std::string(size) + "\r\n" + piece + "\r\n";
  }
  // Goes over the connection used for the first save, so that save's body must have been read to
  // its end. The chunk of size 0 closes this one.
  c.send("POST /save/Chunked HTTP/1.1\r\nHost: x\r\n" + multipartType +
         "Transfer-Encoding: chunked\r\n\r\n" + chunked + "0\r\n\r\n");
  EXPECT_EQ(c.receive().status, 302);
  EXPECT_EQ(stored("Chunked"), std::string(40000, 'm'));
}

TEST_F(PagesConnection, KeepsTheConnectionAcrossSavesAndViews) {
  ts::Connection c("127.0.0.1", port());
  // Writes the request by hand with its exact length, so several can be joined and sent in one go.
  auto post = [](const std::string& target, const std::string& body) {
    return "POST " + target + " HTTP/1.1\r\nHost: x\r\n" + urlEncoded +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  const std::string view = "GET /view/Garden HTTP/1.1\r\nHost: x\r\n\r\n";

  c.send(post("/save/Garden", "body=first"));
  auto saved = c.receive();
  EXPECT_EQ(saved.status, 302);
  // HTTP/1.1 keeps a connection open unless a header says otherwise, so none is expected.
  EXPECT_EQ(saved.header("connection"), "");
  c.send(view);
  EXPECT_EQ(viewMarkup(c.receive().body), "first");

  // A save and a view sent together: the body ends where its length says.
  c.send(post("/save/Garden", "body=second") + view);
  // The answers come in the order of the requests: first the save's redirect, then the view, which
  // already shows the new text.
  EXPECT_EQ(c.receive().status, 302);
  EXPECT_EQ(viewMarkup(c.receive().body), "second");

  // A refused save leaves the page and the connection as they were.
  c.send(post("/save/Garden", "body=%zz") + view);
  // The save fails, but its body was taken in full, so the view sent behind it is still read as a
  // request of its own.
  EXPECT_EQ(c.receive().status, 500);
  auto after = c.receive();
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(viewMarkup(after.body), "second");
}

TEST_F(PagesConcurrency, ViewsSeeOneWholeTextWhileSavesRace) {
  // The texts differ in letter and in length, 1048576 against 716800 bytes, so a mixture or a
  // cut-off text matches neither.
  const std::string a(1 << 20, 'a'), b(700 << 10, 'b');
  // Gives the page a text before the threads start; a view that came first would otherwise be
  // redirected to the edit form.
  ASSERT_EQ(save("Race", a).status, 302);
  constexpr int threads = 8, requestsEach = 25;
  std::atomic<int> views{0}, saves{0};
  std::mutex mutex;
  std::vector<std::string> failures;
  // Keeps at most five messages, so a server that fails throughout does not flood the report. They
  // are reported after the threads have ended.
  auto fail = [&](std::string what) {
    std::lock_guard lock(mutex);
    if (failures.size() < 5) failures.push_back(std::move(what));
  };
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    // The thread number is copied because the loop goes on changing it; everything else is shared
    // by reference and outlives the threads, which are joined below.
    workers.emplace_back([&, t] {
      for (int i = 0; i < requestsEach; ++i) {
        if (t % 2 == 0) {
          // Even threads save and odd ones view. The texts switch every two rounds, and thread 0
          // sends a, a, b, b while thread 2 sends b, b, a, a, so different texts are being saved
          // at the same time.
          auto res = request(port(), "POST", "/save/Race", "body=" + ((t + i) % 4 < 2 ? a : b),
                             urlEncoded);
          if (res.status == 302)
            ++saves;
          else
            fail("save answered " + std::to_string(res.status) + ": " + res.body.substr(0, 200));
        } else {
          auto res = request(port(), "GET", "/view/Race");
          auto shown = viewMarkup(res.body);
          // The text shown must be one of the two from start to end.
          if (res.status == 200 && shown && (*shown == a || *shown == b))
            ++views;
          else
            fail("view answered " + std::to_string(res.status) + " with a text of " +
                 std::to_string(shown ? shown->size() : 0) + " bytes");
        }
      }
    });
  }
  // Must come before the failures are read, which happens without the lock.
  for (auto& w : workers) w.join();
  for (const auto& f : failures) ADD_FAILURE() << f;
  // Four of the eight threads make 25 requests each, so 100 saves and, below, 100 views have to
  // succeed.
  EXPECT_EQ(saves, threads / 2 * requestsEach);
  EXPECT_EQ(views, threads / 2 * requestsEach);
  std::string last = stored("Race");
  // Which save came last is left to chance; the file only has to hold one whole text.
  EXPECT_TRUE(last == a || last == b) << "final file holds " << last.size() << " bytes";
  EXPECT_EQ(dataFiles(), (std::vector<std::string>{"Race.txt", "Welcome.txt"}));
}

TEST_F(Pages, APageThatExistsButCannotBeReadAnswers500AndIsNeverShownEmpty) {
  fs::create_directory(pageFile("Locked"));  // there, but no file that can be read
  for (std::string route : {"/view/Locked", "/edit/Locked"}) {
    auto res = request(port(), "GET", route);
    // A page that is there but cannot be read must not be taken for a new one: an empty edit form
    // would invite a save over it.
    EXPECT_EQ(res.status, 500) << route;
    EXPECT_EQ(res.body, "read data/Locked.txt: is a directory\n") << route;
    EXPECT_FALSE(res.has("location")) << route;
  }
}

// A FIFO named as a page or a template is refused at once, however many ask for it, and the
// other pages go on answering.
TEST_F(Pages, AFileThatIsNotRegularAnswers500AtOnceAndOtherViewsGoOn) {
  // Opening a FIFO to read normally waits until someone opens it to write, and here nobody does. A
  // server that simply opened it would hang.
  ASSERT_EQ(::mkfifo(pageFile("Pipe").c_str(), 0600), 0);
  auto askMany = [&](const std::string& target, const std::string& expected) {
    std::vector<std::thread> askers;
    std::mutex m;
    std::vector<std::pair<int, std::string>> answers;
    for (int i = 0; i < 16; ++i)  // more than the server has event loops
      askers.emplace_back([&] {
        auto res = request(port(), "GET", target);
        // Only collects the answers; they are checked after the threads have been joined.
        std::lock_guard<std::mutex> lock(m);
        answers.emplace_back(res.status, res.body);
      });
    for (auto& asker : askers) asker.join();
    for (const auto& [status, body] : answers) {
      EXPECT_EQ(status, 500) << target;
      EXPECT_EQ(body, expected) << target;
    }
  };
  askMany("/view/Pipe", "open data/Pipe.txt: not a regular file\n");
  askMany("/edit/Pipe", "open data/Pipe.txt: not a regular file\n");
  EXPECT_EQ(request(port(), "GET", "/view/Welcome").status, 200);

  const fs::path view = site.dir.path() / "templates" / "view.html";
  // Moved out of the templates folder and kept, so that it can be put back at the end.
  fs::rename(view, site.dir.path() / "view.html");
  ASSERT_EQ(::mkfifo(view.c_str(), 0600), 0);
  askMany("/view/Welcome", "open templates/view.html: not a regular file\n");
  // Only the view needs the template that was replaced; the edit form and the page list go on
  // working.
  EXPECT_EQ(request(port(), "GET", "/edit/Welcome").status, 200);
  EXPECT_EQ(request(port(), "GET", "/pages/").status, 200);
  fs::remove(view);
  fs::rename(site.dir.path() / "view.html", view);
  // With the template back in place the view recovers without a restart.
  EXPECT_EQ(request(port(), "GET", "/view/Welcome").status, 200);
}

namespace {

// The descriptors process pid holds open on the file with st's device and inode.
int descriptorsTo(pid_t pid, const struct stat& file) {
  int count = 0;
  // Linux lists one link here for each open descriptor of the process.
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    struct stat st{};
    // Following the link reaches the open file itself, even after its name has been removed. An
    // inode number is unique only within one device, so both are compared. A descriptor closed in
    // the meantime fails the call and is passed over.
    if (::stat(entry.path().c_str(), &st) == 0 && st.st_dev == file.st_dev &&
        st.st_ino == file.st_ino)
      ++count;
  }
  return count;
}

}  // namespace

// A page file removed by hand is closed by every thread that kept it open, within seconds, with
// no request for it: its space is freed.
TEST_F(Pages, ARemovedPageFileIsLetGoOfWithinSeconds) {
  ASSERT_EQ(save("Gone", std::string(64 << 10, 'g')).status, 302);
  struct stat page{};
  // Taken while the file still has its name, since it cannot be looked up by path after the
  // removal.
  ASSERT_EQ(::stat(pageFile("Gone").c_str(), &page), 0);
  for (int i = 0; i < 16; ++i)  // on connections of their own, spread over the event loops
    ASSERT_EQ(request(port(), "GET", "/view/Gone").status, 200);
  // Makes sure that the server holds the file open at all; otherwise finding no descriptor later
  // would prove nothing.
  ASSERT_GE(descriptorsTo(server.pid(), page), 1);

  fs::remove(pageFile("Gone"));
  ts::Connection idle("127.0.0.1", port());  // open, asking nothing
  ASSERT_TRUE(idle.connected());
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // Looks every 50 ms and stops as soon as the last descriptor is closed, so the five seconds are
  // used up only on failure.
  while (descriptorsTo(server.pid(), page) > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(descriptorsTo(server.pid(), page), 0);
  EXPECT_EQ(request(port(), "GET", "/view/Gone").status, 302);  // to its edit form
}

namespace {

// Sets the file's modification time to age before now.
void makeOld(const fs::path& file, std::chrono::hours age) {
  // Uses the clock that file times are counted in, whose time points can be stored in the file
  // without conversion.
  fs::last_write_time(file, fs::file_time_type::clock::now() - age);
}

}  // namespace

TEST(PagesTemporaryFiles, StartUpRemovesOnlyOldTemporaryFilesOfTheStore) {
  // Only the folder is set up here; the server starts further down, when the files and their ages
  // are in place.
  ts::SiteCopy site;
  fs::path data = site.dir.path() / "data";
  // Two forms of name: a title's file name followed by two numbers, or by 16 hexadecimal digits
  // and .tmp.
  const std::vector<std::string> oldTemporaries = {".Welcome.txt.1.0", ".Welcome.txt.4242.17",
                                                   ".Garden.txt.0123456789abcdef.tmp"};
  const std::vector<std::string> kept = {
      ".Welcome.txt.1.1",                  // a save of another instance, still in progress
      ".Garden.txt.fedcba9876543210.tmp",  // likewise
      ".notes",
      ".Welcome.txt.1.x",
      "Welcome.txt.1.0",
      ".a-b.txt.1.0",  // not the store's
      "Old.txt",       // an old page
  };
  for (const auto& name : oldTemporaries) site.dir.write("data/" + name, "partial");
  for (const auto& name : kept) site.dir.write("data/" + name, "kept");
  // Has to follow the writing, which sets a file's time to now.
  for (const auto& name : oldTemporaries) makeOld(data / name, 2h);
  // The first two kept files are left out: their names fit the pattern, so only their recent time
  // protects them. The ones listed here are old, so only their names do.
  for (const std::string name :
       {".notes", ".Welcome.txt.1.x", "Welcome.txt.1.0", ".a-b.txt.1.0", "Old.txt"})
    makeOld(data / name, 2h);

  ts::ServerProcess server(site.dir.path());
  // The files are looked at only once the server answers on its port.
  ASSERT_TRUE(server.waitForPort(site.port)) << server.standardError();
  for (const auto& name : oldTemporaries) EXPECT_FALSE(fs::exists(data / name)) << name;
  for (const auto& name : kept) EXPECT_EQ(ts::readFileOrEmpty(data / name), "kept") << name;
  EXPECT_TRUE(fs::exists(data / "Welcome.txt"));
}

TEST_F(Pages, SavesSucceedWhateverTemporaryFilesLieAround) {
  // What a restart in a container (always pid 1) or any earlier process left behind.
  for (int pid : {1, 2, 7, 100, static_cast<int>(server.pid())})
    for (int n = 0; n < 20; ++n)
      site.dir.write("data/.Welcome.txt." + std::to_string(pid) + "." + std::to_string(n), "x");
  // Names built from a process number and a counter are already taken, for the server's own
  // process number as well. A save that needs such a file has to find a free name instead of
  // failing.
  for (int i = 0; i < 5; ++i) {
    auto res = save("Welcome", "edit " + std::to_string(i));
    EXPECT_EQ(res.status, 302) << res.body;
  }
  EXPECT_EQ(stored("Welcome"), "edit 4");
}
