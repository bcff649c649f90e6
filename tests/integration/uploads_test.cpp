// The owner's uploads through real requests to build/brindle: on an open site they are off, on
// an owner-edited one only the owner's session may store and delete them, their content must be
// what their name says, replacing and deleting keep the bytes before, and what is served can't
// run on the site's origin.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/content_types.h"
#include "support/files.h"
#include "support/http_client.h"
#include "support/matches.h"
#include "support/passwd.h"
#include "support/sample_files.h"
#include "support/server_process.h"

namespace ts = test_support;
namespace fs = std::filesystem;
using testing::HasSubstr;

namespace {

// Drives a running server over HTTP, then checks its answers as well as the files under
// data/.files/. The fixture starts the server before a test body runs. A test that needs an owner
// calls becomeOwnerSite, which sets the password and keeps the login cookie in session. From then
// on upload, get and remove send that cookie, while a direct ts::request without it plays a
// visitor. GoogleTest builds the fixture anew for each test, so stored files and the session don't
// carry over.
const std::string password = "correct horse battery";

// Gives the cookie's value up to the first semicolon, so "brindle_session=abc; Path=/" gives
// "abc". Without the header, or with another cookie first in it, the result is empty, which
// becomeOwnerSite takes as a failed login.
std::string tokenOf(const ts::HttpResponse& res) {
  std::smatch m;
  // Kept in a variable because the match holds iterators into the searched string, which has to
  // outlive m.
  std::string value = res.header("set-cookie");
  if (!std::regex_search(value, m, std::regex("^brindle_session=([^;]*)"))) return "";
  return m[1];
}

// A multipart body with one file part, and a name field when name is not empty.
std::string uploadBody(const std::string& filename, const std::string& bytes,
                       const std::string& name = "") {
  // The file part goes first and the name field after it, so the server has met the file's bytes
  // and its filename before it learns the name that overrides it.
  std::string body = ts::multipartFile("file", filename, bytes);
  if (!name.empty()) body += ts::multipartField("name", name);
  return body + "--b0--\r\n";
}

class Uploads : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp makes GoogleTest skip the test body, so no test talks to a server
  // that didn't come up.
  void SetUp() override { ASSERT_TRUE(running.ready) << running.server.standardError(); }

  // Gives the site an owner and signs in.
  void becomeOwnerSite() {
    // The server is already running here, so these tests also rely on it noticing a new owner
    // without a restart.
    ts::ProgramResult run = ts::runPasswd(site.dir.path(), password + "\n");
    ASSERT_EQ(run.status, 0) << run.errors;
    auto login = ts::request(site.port, "POST", "/login/", "password=" + ts::formEncode(password),
                             ts::urlEncoded);
    // A whole header line with its line end, so it can be joined to other header text as it is.
    // With no token it equals the bare line that the next check compares it with.
    session = "Cookie: brindle_session=" + tokenOf(login) + "\r\n";
    ASSERT_NE(session, "Cookie: brindle_session=\r\n") << login.statusLine;
  }

  // Before becomeOwnerSite session is empty and the request goes out without a cookie. Extra
  // headers are appended as text, so each needs its own "\r\n".
  ts::HttpResponse upload(const std::string& filename, const std::string& bytes,
                          const std::string& name = "", const std::string& headers = "") const {
    return ts::request(site.port, "POST", "/upload/", uploadBody(filename, bytes, name),
                       ts::multipartType + session + headers);
  }
  ts::HttpResponse get(const std::string& target, const std::string& headers = "") const {
    return ts::request(site.port, "GET", target, "", session + headers);
  }
  ts::HttpResponse remove(const std::string& name) const {
    return ts::request(site.port, "POST", "/files/" + name + "/delete", "", session);
  }
  // What data/.files/ holds, temporary files and all, the history aside.
  std::vector<std::string> storedNames() const {
    // A folder not yet made counts as empty, so a test that expects nothing stored holds whether
    // or not the server created it.
    if (!fs::exists(site.dir.path() / "data/.files")) return {};
    auto names = ts::folderNames(site.dir.path() / "data/.files");
    // Just the history is dropped. A temporary file left behind by a refused or finished upload
    // stays in the result and fails the comparison.
    std::erase(names, ".history");
    return names;
  }

  ts::RunningSite running;
  // Declared after running because members are initialised in declaration order and this refers to
  // a part of it.
  ts::SiteCopy& site = running.site;
  std::string session;
};

TEST_F(Uploads, AreOffOnAnOpenSite) {
  const struct {
    const char* method;
    const char* target;
    // A std::string, since uploadBody returns a temporary that a plain pointer would outlive.
    std::string body;
  } cases[] = {
      {"GET", "/files/", ""},        {"POST", "/upload/", uploadBody("dot.png", ts::pngImage())},
      {"GET", "/upload/", ""},       {"POST", "/files/dot.png/delete", ""},
      {"GET", "/files/dot.png", ""},  // served on any site, but nothing can be stored here
  };
  for (const auto& c : cases) {
    auto res = ts::request(site.port, c.method, c.target, c.body, ts::multipartType);
    EXPECT_EQ(res.status, 404) << c.method << " " << c.target;
  }
  // A 404 alone could hide an upload that was stored before it was answered, so the disk is looked
  // at too.
  EXPECT_FALSE(fs::exists(site.dir.path() / "data/.files/dot.png"));
}

TEST_F(Uploads, NeedTheOwnersSessionAndThisSite) {
  becomeOwnerSite();
  const std::string body = uploadBody("dot.png", ts::pngImage());
  // The rows copy session when the table is built, so becomeOwnerSite has to run before it.
  const struct {
    const char* what;
    // method is a std::string so that the comparison with "POST" in the loop compares text, not
    // addresses.
    std::string method, target, headers;
    int status;
  } cases[] = {
      {"no session", "POST", "/upload/", "", 403},
      {"cross-site", "POST", "/upload/", session + "Origin: https://evil.example\r\n", 403},
      {"cross-site fetch", "POST", "/upload/", session + "Sec-Fetch-Site: cross-site\r\n", 403},
      {"a GET", "GET", "/upload/", session, 405},
      {"delete without a session", "POST", "/files/dot.png/delete", "", 403},
      {"delete by GET", "GET", "/files/dot.png/delete", session, 405},
  };
  // The upload rows carry a PNG under a fitting name, so their 403 comes from who sends it and
  // from where. dot.png isn't stored here either: a 403 for its delete, not a 404, shows that the
  // session is checked before the file is looked up.
  for (const auto& c : cases) {
    auto res = ts::request(site.port, c.method, c.target, c.method == "POST" ? body : "",
                           ts::multipartType + c.headers);
    EXPECT_EQ(res.status, c.status) << c.what;
  }
  EXPECT_THAT(storedNames(), testing::IsEmpty());
  auto list = ts::request(site.port, "GET", "/files/");
  EXPECT_EQ(list.status, 302);
  EXPECT_EQ(list.header("location"), "/login/?next=/files/");
}

TEST_F(Uploads, StoresAndServesWhatCannotRun) {
  becomeOwnerSite();
  // The stored name is worked out from this one: the folders before the last backslash go, the
  // space and the " (" become one hyphen each, the ")" leaves nothing, and .PNG is lowercased,
  // which gives My-Dot-1.png.
  auto stored = upload("C:\\Photos\\My Dot (1).PNG", ts::pngImage());
  ASSERT_EQ(stored.status, 302) << stored.body;
  EXPECT_EQ(stored.header("location"), "/files/?stored=My-Dot-1.png");
  EXPECT_EQ(site.dir.read("data/.files/My-Dot-1.png"), ts::pngImage());

  // Anyone may read it, and nothing in it may run.
  auto served = ts::request(site.port, "GET", "/files/My-Dot-1.png");
  ASSERT_EQ(served.status, 200);
  EXPECT_EQ(served.body, ts::pngImage());
  EXPECT_EQ(served.header("content-type"), "image/png");
  EXPECT_EQ(served.header("x-content-type-options"), "nosniff");
  // default-src 'none' keeps the file from loading anything, and sandbox with no allowances gives
  // it an opaque origin and no scripts, even when it is opened directly.
  EXPECT_EQ(served.header("content-security-policy"), "default-src 'none'; sandbox");
  EXPECT_EQ(served.header("content-disposition"), "inline; filename=\"My-Dot-1.png\"");
  // Range positions count from 0 and include both ends. A PNG begins with the byte 0x89 and then
  // the letters PNG, so bytes 1 to 3 are exactly those letters.
  auto part = ts::request(site.port, "GET", "/files/My-Dot-1.png", "", "Range: bytes=1-3\r\n");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "PNG");
  auto again = ts::request(site.port, "GET", "/files/My-Dot-1.png", "",
                           "If-None-Match: " + served.header("etag") + "\r\n");
  EXPECT_EQ(again.status, 304);

  // A text file goes down as an attachment, under the name the form gave.
  ASSERT_EQ(upload("whatever.bin", "plain notes\n", "notes.txt").status, 302);
  auto notes = get("/files/notes.txt");
  EXPECT_EQ(notes.body, "plain notes\n");
  EXPECT_EQ(notes.header("content-disposition"), "attachment; filename=\"notes.txt\"");

  auto list = get("/files/");
  ASSERT_EQ(list.status, 200);
  EXPECT_THAT(list.body, HasSubstr("<a href=\"/files/My-Dot-1.png\">My-Dot-1.png</a>"));
  EXPECT_THAT(list.body, HasSubstr("<a href=\"/files/notes.txt\">notes.txt</a>"));
  EXPECT_THAT(storedNames(), testing::ElementsAre("My-Dot-1.png", "notes.txt"));

  // None of these may reach a file. The %00 target would name the stored PNG if the name were cut
  // at the zero byte, changes.log lives in .history, and the last one has a real file but no such
  // version.
  for (const char* target :
       {"/files/missing.png", "/files/.history", "/files/My-Dot-1.png/x", "/files/.owner",
        "/files/My-Dot-1.png%00.txt", "/files/changes.log", "/files/My-Dot-1.png?rev=nonsense"})
    EXPECT_EQ(ts::request(site.port, "GET", target).status, 404) << target;
}

TEST_F(Uploads, RefuseContentTheirNameDoesNotSay) {
  becomeOwnerSite();
  const std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(document.cookie)</script></svg>";
  const std::string html = "<!DOCTYPE html><html><script>alert(1)</script></html>";
  // The name that counts is the form's name field when there is one, else the filename. A
  // malformed name gives 400, an extension or content that isn't accepted gives 415, and an .svg
  // is turned down for its extension whatever it holds.
  const struct {
    const char* what;
    std::string filename, bytes, name;
    int status;
    std::string says;
  } cases[] = {
      {"a PNG named .pdf", "dot.pdf", ts::pngImage(), "", 415, "image/png"},
      {"HTML named .jpg", "page.jpg", html, "", 415, "text/html"},
      {"an SVG with script", "draw.svg", svg, "", 415, ".svg files are not accepted"},
      {"an SVG named .png", "draw.png", svg, "", 415, "image/svg+xml"},
      {"HTML named .txt", "page.txt", html, "", 415, "text/html"},
      {"an HTML name", "dot.png", ts::pngImage(), "dot.html", 415, ".html files are not accepted"},
      {"a bad name", "dot.png", ts::pngImage(), "a.b.png", 400, "letters, digits"},
      {"no extension", "README", "text", "", 415, "needs an extension"},
      {"no file", "", "", "", 400, "choose a file"},
  };
  // The last row is what a browser sends when no file was chosen: a file part with an empty
  // filename and no bytes.
  for (const auto& c : cases) {
    auto res = upload(c.filename, c.bytes, c.name);
    EXPECT_EQ(res.status, c.status) << c.what;
    // Several rows share status 415, so the text is what shows that the expected rule refused the
    // upload.
    EXPECT_THAT(res.body, HasSubstr(c.says)) << c.what;
  }
  EXPECT_THAT(storedNames(), testing::IsEmpty());
}

TEST_F(Uploads, RefuseBodiesPastTheirLimit) {
  becomeOwnerSite();
  // 20 << 20 is 20971520 bytes, or 20 MiB. It bounds the whole request body, the multipart framing
  // included, as the last part of this test shows.
  const std::size_t limit = 20 << 20;
  // Declared too large: refused before a byte of it is read.
  ts::Connection declared("127.0.0.1", site.port);
  // Sent over a raw connection so that the header can promise 20971521 bytes and no body follows.
  // An answer at this point can't depend on the content.
  ASSERT_TRUE(declared.send("POST /upload/ HTTP/1.1\r\nHost: 127.0.0.1\r\n" + ts::multipartType +
                            session + "Content-Length: " + std::to_string(limit + 1) + "\r\n\r\n"));
  auto early = declared.receive();
  EXPECT_EQ(early.status, 413);
  EXPECT_THAT(early.body, HasSubstr("larger than 20 MiB"));

  // Chunked, so the size shows only as it arrives: the file stops where the limit is passed.
  ts::Connection chunked("127.0.0.1", site.port);
  ASSERT_TRUE(chunked.send("POST /upload/ HTTP/1.1\r\nHost: 127.0.0.1\r\n" + ts::multipartType +
                           session + "Transfer-Encoding: chunked\r\n\r\n"));
  std::string head = ts::multipartFile("file", "big.txt", "");
  // With empty bytes the part ends in the "\r\n" that closes its content. Cutting those two
  // characters leaves the part open, so the pieces sent next become the file's content.
  head.resize(head.size() - 2);  // the content follows
  const std::string piece(1 << 20, 'x');
  // Frames bytes as one HTTP chunk: the length in hex, a line end, the bytes, a line end. A piece
  // of 1048576 bytes starts with "100000". Empty input would make the chunk that ends the body, so
  // it must not be passed here.
  auto chunk = [](const std::string& bytes) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    return size + bytes + "\r\n";
  };
  bool sent = chunked.send(chunk(head));
  // Twenty pieces and the head already pass the limit. The server may answer and close before the
  // rest is sent, so a failed send just ends the loop and isn't an error. No closing chunk
  // follows, so the 413 has to come without the body's end.
  for (int i = 0; i < 21 && sent; ++i) sent = chunked.send(chunk(piece));
  auto late = chunked.receive();
  EXPECT_EQ(late.status, 413);
  EXPECT_THAT(storedNames(), testing::IsEmpty());

  // At the limit it is taken.
  std::string atLimit = uploadBody("full.txt", "");
  // The filler goes in front of the closing boundary, and its length is what the empty form leaves
  // free: with 150 bytes of framing it would be 20971370 characters.
  atLimit.insert(atLimit.find("\r\n--b0--"), std::string(limit - atLimit.size(), 'y'));
  ASSERT_EQ(atLimit.size(), limit);
  EXPECT_EQ(ts::request(site.port, "POST", "/upload/", atLimit, ts::multipartType + session).status,
            302);
}

TEST_F(Uploads, KeepEveryVersionThroughReplacesAndDeletes) {
  becomeOwnerSite();
  ASSERT_EQ(upload("a.txt", "first\n").status, 302);
  ASSERT_EQ(upload("a.txt", "second\n").status, 302);
  EXPECT_EQ(get("/files/a.txt").body, "second\n");

  auto list = get("/files/").body;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(list, m, std::regex("/files/a\\.txt\\?rev=([^\"]+)"))) << list;
  // Copied out, because the match points into list, which is assigned anew further down.
  const std::string firstId = m[1];
  // Asked without the session, so older versions are as public as the current one. An id stands
  // for fixed bytes, which is why the answer may be cached as immutable.
  auto older = ts::request(site.port, "GET", "/files/a.txt?rev=" + firstId);
  EXPECT_EQ(older.body, "first\n");
  EXPECT_THAT(older.header("cache-control"), HasSubstr("immutable"));

  auto deleted = remove("a.txt");
  EXPECT_EQ(deleted.status, 302);
  EXPECT_EQ(deleted.header("location"), "/files/");
  EXPECT_EQ(get("/files/a.txt").status, 404);
  EXPECT_EQ(remove("a.txt").status, 404);
  list = get("/files/").body;
  EXPECT_THAT(list, HasSubstr("deleted"));
  // The list runs from the newest version to the oldest, so ids[0] is "second" and ids[1] is
  // "first". The delete is shown but adds no link, having no bytes of its own.
  std::vector<std::string> ids = ts::allOf(list, "a\\.txt\\?rev=([^\"]+)");
  ASSERT_EQ(ids.size(), 2u) << list;
  EXPECT_EQ(get("/files/a.txt?rev=" + ids[0]).body, "second\n");
  EXPECT_EQ(get("/files/a.txt?rev=" + ids[1]).body, "first\n");

  // Stored again after its delete, it starts afresh with its history kept.
  ASSERT_EQ(upload("a.txt", "third\n").status, 302);
  EXPECT_EQ(get("/files/a.txt").body, "third\n");
  // The log grows by one line per change, oldest first, ending in the size: "first\n" is 6 bytes,
  // "second\n" 7, a delete 0 and "third\n" 6.
  auto log = site.dir.read("data/.files/.history/changes.log");
  EXPECT_THAT(log, testing::ContainsRegex("^[^ ]+ upload a\\.txt 6\n[^ ]+ upload a\\.txt 7\n"
                                          "[^ ]+ delete a\\.txt 0\n[^ ]+ upload a\\.txt 6\n$"));
}

TEST_F(Uploads, TakeAPhotosLocationOut) {
  becomeOwnerSite();
  auto stored = upload("garden.jpg", ts::jpegPhoto(true));
  ASSERT_EQ(stored.status, 302) << stored.body;
  EXPECT_EQ(stored.header("location"), "/files/?stored=garden.jpg&location=removed");
  // Equal byte for byte to the same photo made without a location, so the removal must leave the
  // rest of the file as it was.
  EXPECT_EQ(site.dir.read("data/.files/garden.jpg"), ts::jpegPhoto(false));
  EXPECT_THAT(get(stored.header("location")).body, HasSubstr("that location has been removed"));

  auto plain = upload("plain.jpg", ts::jpegPhoto(false));
  EXPECT_EQ(plain.header("location"), "/files/?stored=plain.jpg");
  EXPECT_EQ(site.dir.read("data/.files/plain.jpg"), ts::jpegPhoto(false));
  EXPECT_THAT(storedNames(), testing::ElementsAre("garden.jpg", "plain.jpg"));
}

TEST_F(Uploads, ShowInTheChangesTheFeedAndTheEditPage) {
  // Fetched before the site has an owner, to show that the Files section isn't there from the
  // start.
  auto before = ts::request(site.port, "GET", "/changes/").body;
  EXPECT_THAT(before, testing::Not(HasSubstr("<h2>Files</h2>")));
  becomeOwnerSite();
  ASSERT_EQ(upload("rose.png", ts::pngImage()).status, 302);
  ASSERT_EQ(upload("notes.txt", "notes\n").status, 302);
  ASSERT_EQ(remove("notes.txt").status, 302);

  auto changes = ts::request(site.port, "GET", "/changes/").body;
  EXPECT_THAT(changes, HasSubstr("<h2>Files</h2>"));
  // Newest first: the delete of notes.txt was the last change, so it has to come before the upload
  // of rose.png.
  EXPECT_THAT(changes, testing::ContainsRegex("notes\\.txt</a> deleted.*rose\\.png</a> uploaded"));
  auto feed = ts::request(site.port, "GET", "/changes.atom").body;
  EXPECT_THAT(feed, HasSubstr("<summary>rose.png uploaded, " +
                              std::to_string(ts::pngImage().size()) + " bytes.</summary>"));
  EXPECT_THAT(feed, HasSubstr("<summary>notes.txt deleted.</summary>"));

  // The edit page lists what is there now, with the text that shows it in a page.
  auto edit = get("/edit/Garden").body;
  EXPECT_THAT(edit, HasSubstr("<code>![rose.png](/files/rose.png)</code>"));
  EXPECT_THAT(edit, testing::Not(HasSubstr("notes.txt")));
}

TEST_F(Uploads, LinksToAMissingFileAreMarkedInPages) {
  becomeOwnerSite();
  ASSERT_EQ(upload("rose.png", ts::pngImage()).status, 302);
  // rose.png exists and tulip.png doesn't. The link to /files/ names the list and not a file, so
  // it must stay unmarked.
  auto saved =
      ts::request(site.port, "POST", "/save/Garden",
                  "body=" + ts::formEncode("![rose](/files/rose.png) ![tulip](/files/tulip.png)"
                                           " [the list](/files/)"),
                  ts::urlEncoded + session);
  ASSERT_EQ(saved.status, 302) << saved.body;
  auto view = ts::request(site.port, "GET", "/view/Garden").body;
  // A marked image starts with <img class=, so this text also shows that rose.png isn't marked.
  EXPECT_THAT(view, HasSubstr("<img src=\"/files/rose.png\" alt=\"rose\""));
  EXPECT_THAT(view, HasSubstr("<img class=\"missing\" src=\"/files/tulip.png\" alt=\"tulip\""));
  EXPECT_THAT(view, HasSubstr("<a href=\"/files/\">the list</a>"));

  // Once it is there, and once it is gone again, the page says so at once.
  ASSERT_EQ(upload("tulip.png", ts::pngImage()).status, 302);
  // The page isn't saved again between these views, so the mark has to follow the files and not
  // the page's last edit.
  view = ts::request(site.port, "GET", "/view/Garden").body;
  EXPECT_THAT(view, HasSubstr("<img src=\"/files/tulip.png\""));
  ASSERT_EQ(remove("rose.png").status, 302);
  view = ts::request(site.port, "GET", "/view/Garden").body;
  EXPECT_THAT(view, HasSubstr("<img class=\"missing\" src=\"/files/rose.png\""));
}

}  // namespace
