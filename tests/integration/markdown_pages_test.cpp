// The sample site as a site of Markdown pages: rendering made inert for any text, the preview,
// the home page from Home, the 404 page, the page_* sections and readable times.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "support/content_types.h"
#include "support/http_client.h"
#include "support/passwd.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace ts = test_support;
using ts::formEncode;
using ts::request;
using ts::urlEncoded;

namespace {

// Runs a server on its own copy of the sample site and judges the HTML it sends back for pages
// saved as Markdown. GoogleTest builds a fresh fixture, and so a fresh site and server, for each
// test, so nothing a test saves reaches the next one. Pages mostly go in through save and come
// back through shown or a whole-page request, while some tests change the site's folder behind the
// running server and expect its answers to follow. setOwner turns the open site into one with an
// owner partway through a test, without a restart.
class MarkdownPages : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so a server that didn't start gives
  // one failure with its own error output.
  void SetUp() override { ASSERT_TRUE(running.ready) << running.server.standardError(); }

  int port() const { return running.port(); }
  ts::SiteCopy& site() { return running.site; }

  // The title goes into the path as it stands, so it must need no escaping; the text may hold
  // anything because it is form-encoded. Callers look for status 302, which is how an accepted
  // save answers.
  ts::HttpResponse save(const std::string& title, const std::string& text) {
    return request(port(), "POST", "/save/" + title, "body=" + formEncode(text), urlEncoded);
  }

  // The rendered page text of the view of title.
  std::string shown(const std::string& title) {
    // The cut runs from the opening tag to the first closing div that ends its line, and leaves
    // the closing tag out. If the opening tag is missing, the second search starts at npos and
    // finds nothing either, so one check covers both. The failure value begins with a marker that
    // callers can test for.
    std::string html = request(port(), "GET", "/view/" + title).body;
    std::size_t from = html.find("<div class=\"page\">");
    std::size_t to = html.find("</div>\n", from);
    if (from == std::string::npos || to == std::string::npos) return "(no page text) " + html;
    return html.substr(from, to - from);
  }

  // Makes the site owner-edited.
  void setOwner() {
    // The newline ends the password on the program's input. An ASSERT here leaves only setOwner,
    // not the test that called it, so the test goes on after a failure.
    ts::ProgramResult run = ts::runPasswd(site().dir.path(), "a long enough password\n");
    ASSERT_EQ(run.status, 0) << run.errors;
  }

  ts::RunningSite running;
};

// What no rendered text may hold, whatever was typed: no handler attribute or URL of another
// scheme outside quoted values (text within them is inert), no active element.
void expectInert(const std::string& rendered, const std::string& typed) {
  // Emptying quoted values keeps harmless text from being taken for markup: <a title="x
  // onerror=1"> becomes <a title=""> and no longer looks like a handler. The patterns are static
  // so that they are compiled once, not for each text.
  static const std::regex quoted("=\"[^\"]*\"");
  std::string html = std::regex_replace(rendered, quoted, "=\"\"");
  // The [^>]* keeps the match inside one tag, and the space before "on" makes it a separate
  // attribute. An unescaped <img src=x onerror=alert(1)> matches; the same text with its < written
  // as &lt; does not.
  static const std::regex handler("<[^>]*\\son[a-z]+\\s*=", std::regex::icase);
  // This looks inside quoted values, so it has to be run on the rendered text and not on the copy
  // whose values were emptied.
  static const std::regex badUrl(
      "(href|src)\\s*=\\s*\"\\s*(javascript|data|vbscript|file):[^\"]*\"", std::regex::icase);
  // There is no word boundary after the names, so a tag that merely begins with one of them fails
  // too.
  static const std::regex badTag("<\\s*(script|iframe|object|embed|style|svg|math|form|input)",
                                 std::regex::icase);
  EXPECT_FALSE(std::regex_search(html, handler)) << typed << "\n" << html;
  EXPECT_FALSE(std::regex_search(rendered, badUrl)) << typed << "\n" << rendered;
  EXPECT_FALSE(std::regex_search(html, badTag)) << typed << "\n" << html;
}

}  // namespace

// All the texts are saved under one title, each replacing the one before, and each is rendered by
// the running server before it is judged.
TEST_F(MarkdownPages, EveryKnownVectorIsRenderedInert) {
  // The list mixes raw HTML, link and image addresses in several spellings, titles and alt texts
  // that try to leave their quotes, and the places where other syntax takes over: code, headings,
  // tables, reference links and [[...]] links.
  const std::vector<std::string> vectors = {
      "<script>alert(1)</script>",
      "<div>\n<script>alert(1)</script>\n</div>",
      "a <img src=x onerror=alert(1)> b",
      "<svg onload=alert(1)>",
      "[x](javascript:alert(1))",
      "[x](JaVaScRiPt:alert(1))",
      "[x]( javascript:alert(1))",
      "[x](java\tscript:alert(1))",
      "[x](&#106;avascript:alert(1))",
      "[x](&#x6A;&#x61;vascript:alert(1))",
      "[x](data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==)",
      "[x](vbscript:msgbox(1))",
      "[x]: javascript:alert(1)\n\n[y][x]",
      "<javascript:alert(1)>",
      "[x](https://example.org/ \"title\" onmouseover=\"alert(1))",
      "[x](https://example.org/ \"\\\" onmouseover=alert(1) x=\\\"\")",
      "![a\" onerror=\"alert(1)](/img.png)",
      "![x](javascript:alert(1))",
      "# <img src=x onerror=alert(1)>\n\n## \"><script>alert(1)</script>",
      "[[Garden]] `[[Garden]] <script>` [x](/view/[[Garden]])",
      "```\n<script>alert(1)</script> [[Garden]]\n```",
      "<a href=\"javascript:alert(1)\">x</a>",
      "| a | b |\n|---|---|\n| <script>x</script> | [c](javascript:1) |",
  };
  for (const std::string& typed : vectors) {
    // A refused save would leave the previous text on the page, and the checks below would then
    // judge the wrong one, so this stops the test.
    ASSERT_EQ(save("Risky", typed).status, 302) << typed;
    std::string html = shown("Risky");
    // Without this check, an answer that has no page text at all could pass as inert.
    EXPECT_FALSE(html.starts_with("(no page text)")) << html;
    expectInert(html, typed);
  }
}

TEST_F(MarkdownPages, MarkdownRendersWithLinksAnchorsAndAContentsList) {
  // The text repeats a heading, links to one page that exists and one that doesn't, puts a link
  // inside code, and points a link and an image at other sites. Each of these is looked for below.
  ASSERT_EQ(save("Notes",
                 "# Intro\n\nSee [[Garden]] and [[Welcome]], *not* `[[Welcome]]`.\n\n"
                 "# Intro\n\n- [out](https://example.org/)\n- ![pic](https://x.example/a.png)")
                .status,
            302);
  std::string page = request(port(), "GET", "/view/Notes").body;
  std::string html = shown("Notes");
  EXPECT_NE(html.find("<h1 id=\"intro\">Intro</h1>"), std::string::npos) << html;
  // A repeated heading gets a numbered id, intro and then intro-1, so that the entries of the
  // contents list lead to different places.
  EXPECT_NE(html.find("<h1 id=\"intro-1\">Intro</h1>"), std::string::npos) << html;
  EXPECT_NE(html.find("<a class=\"missing\" href=\"/view/Garden\">Garden</a>"), std::string::npos);
  EXPECT_NE(html.find("<a href=\"/view/Welcome\">Welcome</a>"), std::string::npos);
  // Inside a code span the brackets stay as typed and no link is made.
  EXPECT_NE(html.find("<code>[[Welcome]]</code>"), std::string::npos) << html;
  EXPECT_NE(html.find("rel=\"nofollow ugc noopener\""), std::string::npos) << html;
  EXPECT_EQ(html.find("<img"), std::string::npos) << html;  // not from another site
  // The contents list is the template's markup.
  EXPECT_NE(page.find("<nav class=\"toc\" aria-label=\"Contents\"><a class=\"level-1\" "
                      "href=\"#intro\">Intro</a><a class=\"level-1\" href=\"#intro-1\">Intro</a>"
                      "</nav>"),
            std::string::npos)
      << page;
  // A page written meanwhile loses its mark at once, though the text is the same.
  ASSERT_EQ(save("Garden", "roses").status, 302);
  // The needle has no class attribute, so a link still marked as missing would not match it.
  EXPECT_NE(shown("Notes").find("<a href=\"/view/Garden\">Garden</a>"), std::string::npos);
}

TEST_F(MarkdownPages, ATextTooLongForMarkdownIsShownAsText) {
  // The run of 600 * 1024 = 614,400 letters makes the text too long. The heading in front and the
  // link behind it show how each end of such a text is treated.
  std::string text = "# not a heading here\n" + std::string(600 * 1024, 'x') + " [[Welcome]]";
  ASSERT_EQ(save("Long", text).status, 302);
  std::string page = request(port(), "GET", "/view/Long").body;
  EXPECT_NE(page.find("too long to show with its formatting"), std::string::npos);
  // The # is still there as typed, and the class differs from the one shown looks for, which is
  // why this test searches the whole page.
  EXPECT_NE(page.find("<div class=\"page text\"># not a heading here\n"), std::string::npos);
  EXPECT_NE(page.find("<a href=\"/view/Welcome\">Welcome</a>"), std::string::npos);
  EXPECT_EQ(page.find("<h1 id="), std::string::npos);
}

TEST_F(MarkdownPages, APreviewShowsTheTextAndWritesNothing) {
  // The stored file is read from disk before the preview, so the comparison afterwards doesn't
  // depend on what the server says.
  const std::string before = site().dir.read("data/Welcome.txt");
  auto preview = request(port(), "POST", "/preview/Welcome",
                         "base=r123&body=" + formEncode("# Draft\n\n<b>x</b>"), urlEncoded);
  EXPECT_EQ(preview.status, 200);
  EXPECT_NE(preview.body.find("<title>Editing Welcome · Brindle</title>"), std::string::npos);
  EXPECT_NE(preview.body.find("<h1 id=\"draft\">Draft</h1>"), std::string::npos) << preview.body;
  EXPECT_NE(preview.body.find("&lt;b&gt;x&lt;/b&gt;"), std::string::npos);
  // The base sent with the preview comes back unchanged in the form, so it isn't lost when the
  // form is posted again.
  EXPECT_NE(preview.body.find("<input type=\"hidden\" name=\"base\" value=\"r123\">"),
            std::string::npos);
  // The needle runs up to the closing tag, so the draft must stand in the box complete and
  // escaped, with nothing after it.
  EXPECT_NE(preview.body.find("\n# Draft\n\n&lt;b&gt;x&lt;/b&gt;</textarea>"), std::string::npos)
      << preview.body;
  EXPECT_EQ(site().dir.read("data/Welcome.txt"), before);
  // The draft's heading must not become a page of its own either.
  EXPECT_FALSE(std::filesystem::exists(site().dir.path() / "data/Draft.txt"));

  auto crossSite = request(port(), "POST", "/preview/Welcome", "body=x",
                           urlEncoded + "Sec-Fetch-Site: cross-site\r\n");
  EXPECT_EQ(crossSite.status, 403);
  EXPECT_EQ(crossSite.body, "403 cross-site request refused\n");

  // On an owner-edited site, only the owner previews.
  setOwner();
  // The first preview was accepted without a session; the same kind of request is refused now that
  // the running server finds an owner.
  auto refused = request(port(), "POST", "/preview/Welcome", "body=x", urlEncoded);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "403 sign in to edit this site\n");
}

TEST_F(MarkdownPages, TheHomePageShowsThePageHomeWhenItExists) {
  // This is the built-in greeting, taken before a page called Home exists, so that its absence at
  // the end means something.
  std::string plain = request(port(), "GET", "/").body;
  EXPECT_NE(plain.find("<h1>Hello, and welcome</h1>"), std::string::npos);
  ASSERT_EQ(save("Home", "# My corner\n\nHello from [[Welcome]].").status, 302);
  std::string home = request(port(), "GET", "/").body;
  EXPECT_NE(home.find("<h1 id=\"my-corner\">My corner</h1>"), std::string::npos) << home;
  EXPECT_NE(home.find("<a href=\"/view/Welcome\">Welcome</a>"), std::string::npos);
  EXPECT_NE(home.find("<a class=\"button\" href=\"/edit/Home\">Edit the home page</a>"),
            std::string::npos);
  EXPECT_EQ(home.find("Hello, and welcome"), std::string::npos);
}

TEST_F(MarkdownPages, UnknownPathsAnswerTheNotFoundPageWhileTheSiteHasOne) {
  // The last target shows that paths are matched by case: /VIEW/ is not /view/.
  for (std::string target : {"/nope", "/humans.txt", "/VIEW/abc"}) {
    auto res = request(port(), "GET", target);
    EXPECT_EQ(res.status, 404) << target;
    EXPECT_NE(res.body.find("<title>Not found · Brindle</title>"), std::string::npos) << res.body;
    EXPECT_NE(res.body.find("<footer>"), std::string::npos);  // with the layout
  }
  EXPECT_EQ(request(port(), "GET", "/").status, 200);
  // The template is removed while the server runs. From then on an unknown path answers with the
  // home page and status 200.
  std::filesystem::remove(site().dir.path() / "templates/404.html");
  auto home = request(port(), "GET", "/nope");
  EXPECT_EQ(home.status, 200);
  EXPECT_NE(home.body.find("<title>Home · Brindle</title>"), std::string::npos);
}

TEST_F(MarkdownPages, OnAnOwnerSiteAVisitorFindsAMissingPageMissing) {
  setOwner();
  // The view of a missing page still leads to its edit address; it is there that a visitor without
  // a session gets the 404.
  EXPECT_EQ(request(port(), "GET", "/view/Garden").header("location"), "/edit/Garden");
  auto missing = request(port(), "GET", "/edit/Garden");
  EXPECT_EQ(missing.status, 404);
  EXPECT_NE(missing.body.find("There is no page called Garden on this site yet."),
            std::string::npos)
      << missing.body;
  // A page that exists is worth signing in for, so its edit address leads to the login and carries
  // the way back.
  EXPECT_EQ(request(port(), "GET", "/edit/Welcome").header("location"),
            "/login/?next=/edit/Welcome");
  // The footer offers the owner a way in.
  EXPECT_NE(request(port(), "GET", "/view/Welcome").body.find("<a href=\"/login/\">Sign in</a>"),
            std::string::npos);
  // Without a 404 page, the plain answer.
  std::filesystem::remove(site().dir.path() / "templates/404.html");
  // The status stays 404 without the template; only the body falls back to one line of text.
  auto plain = request(port(), "GET", "/edit/Garden");
  EXPECT_EQ(plain.status, 404);
  EXPECT_EQ(plain.body, "404 page not found\n");
}

TEST_F(MarkdownPages, TheLayoutKnowsThePageAndTheSiteName) {
  struct Case {
    std::string target;
    std::string current;  // the menu item marked, if any
    std::string title;
  };
  // A page view belongs to no menu item, so its current entry is empty and no mark may appear
  // anywhere.
  const std::vector<Case> cases = {
      {"/", "<a href=\"/\" aria-current=\"page\">Home</a>", "Home · Brindle"},
      {"/pages/", "<a href=\"/pages/\" aria-current=\"page\">Pages</a>", "Pages · Brindle"},
      {"/changes/", "<a href=\"/changes/\" aria-current=\"page\">Recent changes</a>",
       "Recent changes · Brindle"},
      {"/view/Welcome", "", "Welcome · Brindle"},
  };
  for (const Case& c : cases) {
    std::string page = request(port(), "GET", c.target).body;
    EXPECT_NE(page.find("<title>" + c.title + "</title>"), std::string::npos) << page;
    if (!c.current.empty()) EXPECT_NE(page.find(c.current), std::string::npos) << c.target;
    // The search starts just behind the expected mark, so a second one fails. With an empty
    // current, find gives 0 and the whole page is searched.
    EXPECT_EQ(page.find("aria-current", page.find(c.current) + c.current.size()), std::string::npos)
        << c.target;
  }
  // Only the first line names the site, and its apostrophe has to arrive escaped in the title.
  site().dir.write("templates/site_name.txt", "Anna's notes\nignored\n");
  EXPECT_NE(request(port(), "GET", "/").body.find("<title>Home · Anna&#39;s notes</title>"),
            std::string::npos);
}

TEST_F(MarkdownPages, TimesReadAsDates) {
  ASSERT_EQ(save("Dated", "x").status, 302);
  // The match results below point into this string, so it has to be a variable that outlives them.
  std::string history = request(port(), "GET", "/history/Dated").body;
  std::smatch m;
  // Groups 1 to 5 are year, month, day, hour and minute from the attribute; groups 6 to 10 are
  // day, month name, year, hour and minute from the readable text.
  ASSERT_TRUE(std::regex_search(
      history, m,
      std::regex("<time datetime=\"(\\d{4})-(\\d\\d)-(\\d\\d)T(\\d\\d):(\\d\\d)[^\"]*Z\">"
                 "(\\d+) ([A-Z][a-z]+) (\\d{4}), (\\d\\d):(\\d\\d) UTC</time>")))
      << history;
  EXPECT_EQ(m[1], m[8]);
  // The days are compared as numbers because the attribute pads them: 05 there is 5 in the text.
  EXPECT_EQ(std::stoi(m[3]), std::stoi(m[6]));
  EXPECT_EQ(m[4], m[9]);
  EXPECT_EQ(m[5], m[10]);
  EXPECT_EQ(history.find("class=\"id\""), std::string::npos);  // revision ids only in links
}

// Whatever a view is made from, changed by hand between two views, shows in the next one: a
// linked page made or removed, an upload put there or taken away, a template or the site's name
// edited. The views share one connection, so one event loop with what it keeps serves them, and
// each is asked for twice, so that the second may come from what the first kept.
TEST_F(MarkdownPages, EveryChangeByHandShowsInTheNextView) {
  // The page depends on a linked page and an upload, neither of which exists yet.
  ASSERT_EQ(save("Notes", "See [[Garden]].\n\n![pic](/files/pic.png)").status, 302);
  const std::filesystem::path dir = site().dir.path();
  ts::Connection connection("127.0.0.1", port());
  ASSERT_TRUE(connection.connected());
  auto view = [&] {
    EXPECT_TRUE(connection.send("GET /view/Notes HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    return connection.receive().body;
  };
  // Returns the first of two views after checking that the second is the same, so a stale answer
  // in either one shows up.
  auto twice = [&](const std::string& step) {
    std::string first = view();
    EXPECT_EQ(view(), first) << step;
    return first;
  };
  // The stream is a temporary, so the file is written and closed when the statement ends, before
  // the next request goes out.
  auto write = [&](const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
  };
  const std::string missingPage = "<a class=\"missing\" href=\"/view/Garden\">Garden</a>";
  const std::string missingUpload = "<img class=\"missing\" src=\"/files/pic.png\"";
  // The folder is there before the first view, so the upload steps below add and remove nothing
  // but the file.
  std::filesystem::create_directories(dir / "data" / ".files");
  const std::string before = twice("first");
  // Both marks must be present at the start, or their absence later would prove nothing.
  ASSERT_NE(before.find(missingPage), std::string::npos) << before;
  ASSERT_NE(before.find(missingUpload), std::string::npos) << before;

  write(dir / "data" / "Garden.txt", "roses");
  EXPECT_EQ(twice("page made").find(missingPage), std::string::npos);
  std::filesystem::remove(dir / "data" / "Garden.txt");
  // With the page gone again the view must equal the first one exactly, not merely show the mark
  // again.
  EXPECT_EQ(twice("page removed"), before);

  write(dir / "data" / ".files" / "pic.png", "not really a picture");
  EXPECT_EQ(twice("upload put there").find(missingUpload), std::string::npos);
  std::filesystem::remove(dir / "data" / ".files" / "pic.png");
  EXPECT_EQ(twice("upload taken away"), before);

  write(dir / "templates" / "site_name.txt", "Another Name\n");
  EXPECT_NE(twice("site name").find("Another Name"), std::string::npos);
  // The template's own text is kept behind the added words, so the page still renders as a view.
  std::string page = ts::readFileOrEmpty(dir / "templates" / "view.html");
  write(dir / "templates" / "view.html", "edited by hand " + page);
  EXPECT_NE(twice("template").find("edited by hand"), std::string::npos);
}
