// Page history as a visitor meets it: /history/, ?rev=, /diff/, /revert/, edit conflicts,
// /changes/ and the feed, through real requests to the application, built in this process on a
// copy of the sample site.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/app_site_test.h"
#include "support/content_types.h"
#include "support/http_client.h"
#include "support/matches.h"

namespace ts = test_support;
namespace fs = std::filesystem;
using ts::allOf;
using ts::formEncode;
using ts::request;
using ts::urlEncoded;

namespace {

// The revision ids a history page lists, newest first.
std::vector<std::string> listedIds(const std::string& html) {
  // The pattern follows the page's markup to the letter, attribute order included. Markup that
  // changes gives an empty list, not an error, and a caller's at(0) then throws.
  return allOf(html, "<li><a class=\"when\" href=\"/history/[A-Za-z0-9]+\\?rev=([^\"]+)\"");
}

// Reads revisions and edit bases out of the served HTML, so the tests know only what a visitor's
// browser would. Index 0 of ids() is the newest revision, and each call makes a new request: ask
// again after a save, since an earlier list does not grow.
class PageHistory : public ts::AppSiteTest {
 protected:
  // The status is not checked here, so an error page looks the same as a page with no revisions.
  std::vector<std::string> ids(const std::string& title) {
    return listedIds(get("/history/" + title).body);
  }
  // "(none)" means that the form has no base field at all; a field with an empty value gives an
  // empty string, which the pattern allows.
  std::string baseOf(const std::string& html) {
    auto found = allOf(html, "<input type=\"hidden\" name=\"base\" value=\"([^\"]*)\">");
    return found.empty() ? "(none)" : found[0];
  }
};

}  // namespace

TEST_F(PageHistory, UnknownPagesRevisionsAndPathsAnswer404) {
  ASSERT_EQ(save("Garden", "one").status, 302);
  // A real id, so that the cases below fail for the reason they are meant to: the id with an "x"
  // added, or the right id asked of another page.
  const std::string id = ids("Garden").at(0);
  for (const std::string& target : std::vector<std::string>{
           "/history/Nothing", "/history/Garden?rev=bad", "/history/Garden?rev=" + id + "x",
           "/history/Garden?rev=20990101T000000.000000000Z-00000000", "/history/Welcome?rev=" + id,
           "/diff/Nothing", "/diff/Welcome", "/diff/Garden?to=bad", "/diff/Garden?from=bad",
           "/history/", "/history/Gar-den", "/history/Garden/x", "/diff/", "/changes/more"}) {
    auto res = get(target);
    EXPECT_EQ(res.status, 404) << target;
    EXPECT_EQ(res.body, "404 page not found\n") << target;
  }
  // Every body is sent to every target, nine requests in all. Garden's real id is among them, and
  // it must not work for Welcome or for a page that does not exist.
  for (const std::string& body : std::vector<std::string>{"rev=" + id, "rev=bad", ""}) {
    for (std::string target : {"/revert/Nothing", "/revert/Welcome", "/revert/a.b"})
      EXPECT_EQ(request(port(), "POST", target, body, urlEncoded).status, 404)
          << target << " " << body;
  }
  // Garden exists and has a revision, so here the bad id alone is the cause.
  EXPECT_EQ(request(port(), "POST", "/revert/Garden", "rev=bad", urlEncoded).status, 404);
  EXPECT_EQ(get("/history/Welcome").status, 200);  // a page from before the history: no list yet
  EXPECT_TRUE(ids("Welcome").empty());
}

TEST_F(PageHistory, EverySaveIsListedNewestFirstAndEachRevisionShowsItsText) {
  ASSERT_EQ(save("Garden", "first <b>text</b>").status, 302);
  ASSERT_EQ(save("Garden", "second text").status, 302);
  ASSERT_EQ(save("Garden", "second text").status, 302);  // the same text adds nothing
  auto history = get("/history/Garden");
  EXPECT_EQ(history.status, 200);
  EXPECT_EQ(history.header("content-type"), "text/html; charset=utf-8");
  auto listed = listedIds(history.body);
  // Three saves, two revisions: the repeated text was accepted with a 302 but not recorded again.
  ASSERT_EQ(listed.size(), 2u) << history.body;
  // Ids compare as plain strings, and a later save must have the greater one.
  EXPECT_GT(listed[0], listed[1]);
  // Sizes count the bytes of the raw text, not of its escaped HTML: "second text" is 11 and "first
  // <b>text</b>" is 17.
  EXPECT_EQ(allOf(history.body, "<span class=\"size\">(\\d+) bytes</span>"),
            (std::vector<std::string>{"11", "17"}));
  auto times = allOf(history.body, "<time datetime=\"([^\"]+)\">");
  ASSERT_EQ(times.size(), 2u);
  for (const auto& t : times)
    EXPECT_TRUE(std::regex_match(t, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9}Z)"))) << t;

  auto oldest = get("/history/Garden?rev=" + listed[1]);
  EXPECT_EQ(oldest.status, 200);
  EXPECT_NE(oldest.body.find("<div class=\"text\">first &lt;b&gt;text&lt;/b&gt;</div>"),
            std::string::npos)
      << oldest.body;
  // times and listed both follow the order of the page, so index 1 is the same revision in both.
  EXPECT_NE(oldest.body.find(times[1]), std::string::npos);
  // Its page links are links, as on a view.
  ASSERT_EQ(save("Garden", "see [[Welcome]]").status, 302);
  // The ids are read again because the save just above added a revision that listed does not hold.
  EXPECT_NE(get("/history/Garden?rev=" + ids("Garden").at(0))
                .body.find("<div class=\"text\">see <a href=\"/view/Welcome\">Welcome</a></div>"),
            std::string::npos);
  EXPECT_NE(get("/view/Garden").body.find("<a href=\"/history/Garden\">History</a>"),
            std::string::npos);
}

TEST_F(PageHistory, TextsNeverSavedHereAreKeptBeforeASaveReplacesThem) {
  ASSERT_EQ(save("Welcome", "saved once").status, 302);
  // Written straight to the file, so no revision holds this text until the next save comes upon
  // it.
  running.dir().write("data/Welcome.txt", "edited by hand");
  ASSERT_EQ(save("Welcome", "saved twice").status, 302);
  std::vector<std::string> texts;
  for (const auto& id : ids("Welcome")) {
    std::string html = get("/history/Welcome?rev=" + id).body;
    // [\s\S] also matches line ends, which "." does not, so texts of several lines are caught; the
    // lazy *? stops at the first closing div.
    texts.push_back(allOf(html, "<div class=\"text\">([\\s\\S]*?)</div>").at(0));
  }
  // Two saves give four revisions. The first records the sample's text and then "saved once"; the
  // second records "edited by hand" and then "saved twice".
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0], "saved twice");
  EXPECT_EQ(texts[1], "edited by hand");
  EXPECT_EQ(texts[2], "saved once");
  EXPECT_TRUE(texts[3].starts_with("Welcome to Brindle.")) << texts[3];  // the sample's own
}

TEST_F(PageHistory, ADiffMarksChangedAddedAndRemovedLines) {
  ASSERT_EQ(save("Doc", "keep\nold\ndrop\nend\n").status, 302);
  ASSERT_EQ(save("Doc", "keep\nnew\nend\nadded\n").status, 302);
  auto listed = ids("Doc");
  ASSERT_EQ(listed.size(), 2u);
  struct Case {
    std::string target;
    std::map<std::string, std::string> kinds;  // line -> kind
  };
  // Keyed by the line's text, which works because no line occurs twice within either text. The
  // order of the lines is not checked here; the test of long diffs does that.
  const std::map<std::string, std::string> change = {{"keep", "same"},    {"old", "removed"},
                                                     {"drop", "removed"}, {"new", "added"},
                                                     {"end", "same"},     {"added", "added"}};
  // Swapping from and to swaps added and removed. With to alone, the other side is the revision
  // before it, and the oldest has none, so its lines all count as added.
  const std::vector<Case> cases = {
      {"/diff/Doc", change},  // the newest against the one before
      {"/diff/Doc?to=" + listed[0], change},
      {"/diff/Doc?from=" + listed[1] + "&to=" + listed[0], change},
      {"/diff/Doc?from=" + listed[0] + "&to=" + listed[1],
       {{"keep", "same"},
        {"old", "added"},
        {"drop", "added"},
        {"new", "removed"},
        {"end", "same"},
        {"added", "removed"}}},
      {"/diff/Doc?to=" + listed[1],  // the first text, against none
       {{"keep", "added"}, {"old", "added"}, {"drop", "added"}, {"end", "added"}}},
  };
  for (const auto& c : cases) {
    auto res = get(c.target);
    ASSERT_EQ(res.status, 200) << c.target;
    std::regex line("<span class=\"(same|added|removed)\">([^<]*)</span>");
    std::map<std::string, std::string> kinds;
    for (auto it = std::sregex_iterator(res.body.begin(), res.body.end(), line);
         it != std::sregex_iterator(); ++it)
      kinds[(*it)[2]] = (*it)[1];
    EXPECT_EQ(kinds, c.kinds) << c.target;
  }
}

// Texts and expected output are built from the same lists of lines. Only the texts of from and to
// are saved; their kinds are ignored, while shown must match in kind, text and order.
TEST_F(PageHistory, LongDiffsShowHunksAndSummariseWhatTheyLeaveOut) {
  using Lines = std::vector<std::pair<std::string, std::string>>;  // kind, text
  // The range leaves out its end: numbered("head ", 2997, 3000) gives head 2997, head 2998 and
  // head 2999.
  auto numbered = [](const std::string& prefix, int from, int to) {
    Lines lines;
    for (int i = from; i < to; ++i) lines.emplace_back("same", prefix + std::to_string(i));
    return lines;
  };
  // Every line gets a line feed, the last one too, so the end of a text never counts as a change
  // of its own.
  auto textOf = [](const Lines& lines) {
    std::string text;
    for (const auto& line : lines) text += line.second + "\n";
    return text;
  };
  // Takes its lines by value, so the list passed in keeps its kinds.
  auto marked = [](Lines lines, const std::string& kind) {
    for (auto& line : lines) line.first = kind;
    return lines;
  };
  auto joined = [](std::initializer_list<Lines> parts) {
    Lines all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  const Lines head = numbered("head ", 0, 3000), tail = numbered("tail ", 0, 3000);
  // These two share no line, so with head and tail around them the diff has 3000 removed, 3000
  // added and 6000 common lines.
  const Lines oldMiddle = numbered("old ", 0, 3000), newMiddle = numbered("new ", 0, 3000);
  struct Case {
    std::string name;
    Lines from, to, shown;
    std::vector<std::string> notes;  // texts of the summary
    // Checked both ways: when false, neither link may be on the page.
    bool inFull;                     // the summary links both texts in full
  };
  // The first case hides 2997 lines at each end, 3000 less three of context. The last two meet the
  // limit of 2000 lines shown. 1000 removed and 1000 added just fit. Taking 2010 lines down to 10
  // removes 2000, but three lines of context leave room for 1997, so 3 are counted as not shown.
  const std::vector<Case> cases = {
      {"one line changed among many: three lines of context each side",
       joined({head, {{"same", "was"}}, tail}),
       joined({head, {{"same", "is"}}, tail}),
       joined({numbered("head ", 2997, 3000),
               {{"removed", "was"}, {"added", "is"}},
               numbered("tail ", 0, 3)}),
       {"… 2997 lines the same …", "1 lines added, 1 removed, 6000 the same."},
       false},
      {"too many lines between the common ones to compare",
       joined({head, oldMiddle, tail}),
       joined({head, newMiddle, tail}),
       {},
       {"3000 lines added, 3000 removed, 6000 the same.", "Too many lines changed to compare"},
       true},
      {"more changed lines than are shown",
       numbered("x", 0, 1000),
       numbered("y", 0, 1000),
       joined({marked(numbered("x", 0, 1000), "removed"), marked(numbered("y", 0, 1000), "added")}),
       {"1000 lines added, 1000 removed, 0 the same."},
       false},
      {"changed lines past the lines shown are counted",
       numbered("x", 0, 2010),
       numbered("x", 0, 10),
       joined({numbered("x", 7, 10), marked(numbered("x", 10, 2007), "removed")}),
       {"3 more changed lines are not shown"},
       true},
  };
  for (const auto& c : cases) {
    // All cases use the one page. Saving from and then to makes them its two newest revisions,
    // which /diff/ compares when given no ids, so earlier cases do not matter.
    ASSERT_EQ(save("Long", textOf(c.from)).status, 302) << c.name;
    ASSERT_EQ(save("Long", textOf(c.to)).status, 302) << c.name;
    const std::vector<std::string> revisions = ids("Long");
    auto res = get("/diff/Long");
    ASSERT_EQ(res.status, 200) << c.name;
    // A list and not a map, so the order of the lines and any repeated line count.
    Lines shown;
    std::regex line("<span class=\"(same|added|removed)\">([^<]*)</span>");
    for (auto it = std::sregex_iterator(res.body.begin(), res.body.end(), line);
         it != std::sregex_iterator(); ++it)
      shown.emplace_back((*it)[1], (*it)[2]);
    // The sizes are compared on their own because the check after this one reports just true or
    // false, without printing thousands of lines.
    EXPECT_EQ(shown.size(), c.shown.size()) << c.name;
    EXPECT_TRUE(shown == c.shown) << c.name;
    for (const std::string& note : c.notes)
      EXPECT_NE(res.body.find(note), std::string::npos) << c.name << ": " << note;
    // What is left out can be read in full, in both revisions.
    for (const auto& [id, name] :
         {std::pair{revisions.at(0), "the new text"}, std::pair{revisions.at(1), "the old one"}}) {
      const std::string link = "href=\"/history/Long?rev=" + id + "\">" + name + "</a>";
      EXPECT_EQ(res.body.find(link) != std::string::npos, c.inFull) << c.name << ": " << link;
    }
  }
}

TEST_F(PageHistory, ARevertSavesTheOldTextAsTheNewestRevision) {
  ASSERT_EQ(save("Doc", "version one").status, 302);
  ASSERT_EQ(save("Doc", "version two").status, 302);
  // The older of the two, as the list is newest first.
  const std::string first = ids("Doc").at(1);
  auto res = request(port(), "POST", "/revert/Doc", "rev=" + first, urlEncoded);
  EXPECT_EQ(res.status, 302);
  EXPECT_EQ(res.header("location"), "/view/Doc");
  EXPECT_EQ(stored("Doc"), "version one");
  auto listed = ids("Doc");
  // The revert adds a third revision; "version two" stays in the history and can itself be
  // restored.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_NE(get("/history/Doc?rev=" + listed[0]).body.find(">version one</div>"),
            std::string::npos);
  // Another site can't make a visitor's browser revert, on an open site too.
  auto crossSite = request(port(), "POST", "/revert/Doc", "rev=" + listed[1],
                           urlEncoded + "Origin: https://evil.example\r\n");
  EXPECT_EQ(crossSite.status, 403);
  // listed[1] is "version two", so a revert that ran in spite of the 403 would show here.
  EXPECT_EQ(stored("Doc"), "version one");
}

TEST_F(PageHistory, ASaveOnAStaleBaseAnswers409AndGivesTheTypedTextBack) {
  // Two visitors open the edit form of a page that does not exist yet.
  const std::string fresh = baseOf(get("/edit/Doc").body);
  // A page with no text yet has the word "new" as its base instead of a revision id. That base is
  // good for one save: once the page exists, it is stale.
  EXPECT_EQ(fresh, "new");
  ASSERT_EQ(save("Doc", "the first visitor's text", "&base=" + fresh).status, 302);
  auto late = save("Doc", "the second visitor's text", "&base=" + fresh);
  EXPECT_EQ(late.status, 409);
  EXPECT_EQ(stored("Doc"), "the first visitor's text");
  // The text comes back escaped inside the form, with the apostrophe as &#39;, so the visitor
  // loses nothing that was typed.
  EXPECT_NE(late.body.find("the second visitor&#39;s text</textarea>"), std::string::npos)
      << late.body;
  EXPECT_NE(late.body.find("class=\"conflict\""), std::string::npos);
  const std::string newest = ids("Doc").at(0);
  // The form that comes back has the newest revision as its base, so sending it again unchanged is
  // accepted.
  EXPECT_EQ(baseOf(late.body), newest);
  // The quote right after the id shows that the link has no from: a base of "new" names no
  // revision to compare with.
  EXPECT_NE(late.body.find("href=\"/diff/Doc?to=" + newest + "\""), std::string::npos);

  // Saving the form that came back replaces the newer text on purpose.
  ASSERT_EQ(save("Doc", "the second visitor's text", "&base=" + newest).status, 302);
  EXPECT_EQ(stored("Doc"), "the second visitor's text");
  // An edit that began on an older revision links the diff from there.
  auto stale = save("Doc", "a third text", "&base=" + newest);
  EXPECT_EQ(stale.status, 409);
  // newest now holds the older id, the one this edit began on, and ids() gives the one saved
  // since. The & between them is &amp; in the HTML.
  EXPECT_NE(stale.body.find("?to=" + ids("Doc").at(0) + "&amp;from=" + newest), std::string::npos);
  // Without a base, or with an empty one, the last save wins, and every text is in the history.
  const std::vector<std::pair<std::string, std::string>> baseless = {
      {"a script's text", ""}, {"a blank base's text", "&base="}};
  for (const auto& [text, extra] : baseless) {
    ASSERT_EQ(save("Doc", text, extra).status, 302) << extra;
    EXPECT_EQ(stored("Doc"), text);
  }
  // Two visitors' texts and the two saved without a base make four; the saves answered with 409
  // left no revision.
  EXPECT_EQ(ids("Doc").size(), 4u);
}

TEST_F(PageHistory, ChangesListTheSitesSavesNewestFirstAndTheFeedIsAtom) {
  ASSERT_EQ(save("Alpha", "a").status, 302);
  ASSERT_EQ(save("Bravo", "bb").status, 302);
  ASSERT_EQ(save("Alpha", "ccc").status, 302);
  auto changes = get("/changes/");
  EXPECT_EQ(changes.status, 200);
  // Alpha is listed twice, as the list has an item for each save and not for each page.
  EXPECT_EQ(allOf(changes.body, "<li><a href=\"/view/([A-Za-z0-9]+)\">"),
            (std::vector<std::string>{"Alpha", "Bravo", "Alpha"}));
  // The sizes tie each item to its own save: "ccc", "bb" and "a".
  EXPECT_EQ(allOf(changes.body, "<span class=\"size\">(\\d+) bytes</span>"),
            (std::vector<std::string>{"3", "2", "1"}));

  auto feed = get("/changes.atom");
  EXPECT_EQ(feed.status, 200);
  EXPECT_EQ(feed.header("content-type"), "application/atom+xml; charset=utf-8");
  // An XML declaration is valid only at the very start of a document, so even a blank line before
  // it would break the feed.
  EXPECT_TRUE(feed.body.starts_with("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feed"));
  EXPECT_EQ(allOf(feed.body, "<entry>\\s*<title>([^<]+)</title>"),
            (std::vector<std::string>{"Alpha", "Bravo", "Alpha"}));
  EXPECT_NE(feed.body.find("<link rel=\"self\" href=\"http://127.0.0.1/changes.atom\"/>"),
            std::string::npos)
      << feed.body;
  auto updated = allOf(feed.body, "<updated>([^<]+)</updated>");
  // One for the feed itself, which comes first, and one for each of its three entries.
  ASSERT_EQ(updated.size(), 4u);
  EXPECT_EQ(updated[0], updated[1]);  // the feed's is its newest change's
  // Behind the proxy on this machine, over HTTPS, the links are https ones.
  auto proxied = get("/changes.atom", "X-Forwarded-Proto: https\r\n");
  EXPECT_NE(proxied.body.find("href=\"https://127.0.0.1/diff/Alpha?to="), std::string::npos);
}

TEST_F(PageHistory, TheFeedLinksToAValidHostAndToLocalhostForAnyOther) {
  ASSERT_EQ(save("Alpha", "a").status, 302);
  // Writes the request by hand so that the Host field can hold any bytes, malformed ones too. The
  // check inside is EXPECT_TRUE because gtest's ASSERT macros return from the function, which one
  // that gives a value can't do.
  auto feedFor = [&](const std::string& host) {
    ts::Connection c("127.0.0.1", port());
    EXPECT_TRUE(
        c.send("GET /changes.atom HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n"));
    return c.receive();
  };
  auto selfLink = [](const std::string& feed) {
    auto found = allOf(feed, "<link rel=\"self\" href=\"([^\"]*)\"/>");
    return found.empty() ? std::string("(none)") : found[0];
  };
  const std::string local = "localhost:" + std::to_string(port());
  // A valid host is put in its plain form: lower case, without a final dot, with its port kept.
  const std::vector<std::pair<std::string, std::string>> valid = {
      {"Example.ORG:8443", "example.org:8443"},
      {"example.org.", "example.org"},
      {"[::1]:8080", "[::1]:8080"},
      {"192.0.2.7", "192.0.2.7"},
      {local, local},
  };
  for (const auto& [host, base] : valid)
    EXPECT_EQ(selfLink(feedFor(host).body), "http://" + base + "/changes.atom") << host;

  // Anything else gets exactly the feed of this server's own name: as well-formed as that one.
  const std::string expected = feedFor(local).body;
  // Bytes outside ASCII, characters with a meaning in XML, a port above 65535, an unclosed
  // bracket, an empty host and one with a space.
  for (const std::string host : {"\xff\xfe.example", "caf\xc3\xa9.example", "a<b>", "x\"y", "x'y",
                                 "a&amp;b", "example.org:99999", "[::1", "", "exa mple.org"}) {
    auto res = feedFor(host);
    EXPECT_EQ(res.status, 200) << host;
    // Whole feeds can be compared because nothing is saved between the requests, so their times
    // stay the same.
    EXPECT_EQ(res.body, expected) << host;
  }
}

TEST_F(PageHistory, ASiteWithoutATemplateHasThatPageOffAndSavesStillRecord) {
  ASSERT_EQ(save("Doc", "one").status, 302);
  const std::string id = ids("Doc").at(0);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"history.html", "/history/Doc"},  {"revision.html", "/history/Doc?rev=" + id},
      {"diff.html", "/diff/Doc"},        {"changes.html", "/changes/"},
      {"changes.atom", "/changes.atom"},
  };
  for (const auto& [file, target] : cases) {
    // The template is moved while the application runs, so the 404 must come without a restart.
    fs::path path = running.dir().path() / "templates" / file;
    fs::path aside = running.dir().path() / ("aside-" + file);
    fs::rename(path, aside);
    EXPECT_EQ(get(target).status, 404) << file;
    // The other four pages must still answer, so a missing template turns off its own page and no
    // more.
    for (const auto& [other, otherTarget] : cases) {
      if (other != file) {
        EXPECT_EQ(get(otherTarget).status, 200) << otherTarget << " without " << file;
      }
    }
    // Put back before the next case, which expects this page to answer 200 again. The checks above
    // are EXPECTs, so a failed one does not skip this step.
    fs::rename(aside, path);
  }
  // With this template gone, ids() has no page to read, so the revisions are counted in the folder
  // instead.
  fs::remove(running.dir().path() / "templates" / "history.html");
  ASSERT_EQ(save("Doc", "two").status, 302);
  std::size_t revisions = 0;
  // Adds 1 for each .txt file whose name does not begin with a dot; other entries add 0.
  for (const auto& e : fs::directory_iterator(running.dir().path() / "data/.history/Doc"))
    revisions += e.path().extension() == ".txt" && !e.path().filename().string().starts_with('.');
  EXPECT_EQ(revisions, 2u);
}
