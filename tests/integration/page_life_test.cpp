// A page's life as a visitor meets it: rename with its redirects, delete, 410 and restore, the
// kinds and deltas in history and recent changes, links updated by a rename, the sitemap and
// robots.txt; through real requests to the application, built in this process on a copy of the
// sample site.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "model/page.h"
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

// Walks pages through saves, renames, deletes and reverts, and checks each step from several
// sides: the answer's status and location, the files below the site's data folder, and the rows
// that the history page lists. A test first builds its pages by saving, then acts, then reads the
// outcome back, so the order of its lines is part of what it checks. ASSERT guards mostly the
// steps that later ones rest on, EXPECT the findings after which going on still tells something.
// The history rows are scraped from the HTML, so they depend on the exact markup of the kind and
// delta spans.
class PageLife : public ts::AppSiteTest {
 protected:
  // Both to and extra go into the form body as they are: a test can pass an escape such as
  // Gar%20den, and extra has to bring its own leading ampersand, as in "&links=update".
  ts::HttpResponse rename(const std::string& from, const std::string& to,
                          const std::string& extra = "") {
    return post("/rename/" + from, "to=" + to + extra);
  }
  // The kinds a history lists, newest first, as "kind delta".
  std::vector<std::string> kinds(const std::string& title) {
    // Kept in a local variable because the regex iterators below point into this string while the
    // loop runs.
    std::string html = get("/history/" + title).body;
    std::vector<std::string> rows;
    // Captures the text of the two spans, not the class name. Markup that no longer fits gives an
    // empty list, which fails the comparisons instead of passing unnoticed.
    std::regex row(
        R"(<span class="kind kind-[a-z_]+">([^<]*)</span> <span class="delta">([^<]*)</span>)");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), row);
         it != std::sregex_iterator(); ++it)
      rows.push_back(std::string((*it)[1]) + " " + std::string((*it)[2]));
    return rows;
  }
  // Takes a path relative to the site's folder and answers for directories too, as the check of a
  // page's history folder needs.
  bool exists(const std::string& relative) { return fs::exists(running.dir().path() / relative); }
};

}  // namespace

TEST_F(PageLife, ARenameMovesTextAndHistoryAndLeavesARedirect) {
  // The sizes give the deltas expected below: "roses" is 5 bytes and "roses and tulips" 16, so the
  // rows read +5 and then +11.
  ASSERT_EQ(save("Garden", "roses").status, 302);
  ASSERT_EQ(save("Garden", "roses and tulips").status, 302);
  auto renamed = rename("Garden", "Orchard");
  EXPECT_EQ(renamed.status, 302);
  EXPECT_EQ(renamed.header("location"), "/view/Orchard");
  EXPECT_EQ(stored("Orchard"), "roses and tulips");
  EXPECT_FALSE(exists("data/Garden.txt"));
  // The history has to move with the text; left behind, it would become the past of whatever page
  // is next saved as Garden.
  EXPECT_FALSE(exists("data/.history/Garden"));
  // A redirect is a file named after the old title that holds the new title and a line break.
  EXPECT_EQ(running.dir().read("data/.redirects/Garden"), "Orchard\n");
  // The rename is a row of its own on top of the two saves, with +0 because the text stays the
  // same.
  EXPECT_EQ(kinds("Orchard"), (std::vector<std::string>{"renamed from Garden to Orchard +0",
                                                        "saved +11", "saved +5"}));
  // Every route of the old title answers 301 to the new one's, its query kept.
  const struct {
    std::string target, location;
  } moved[] = {
      {"/view/Garden", "/view/Orchard"},
      {"/history/Garden", "/history/Orchard"},
      {"/edit/Garden", "/edit/Orchard"},
      {"/history/Garden?rev=x", "/history/Orchard?rev=x"},
  };
  // The location is compared whole, so the query has to survive even where its value, like rev=x,
  // names no revision.
  for (const auto& m : moved) {
    auto res = get(m.target);
    EXPECT_EQ(res.status, 301) << m.target;
    EXPECT_EQ(res.header("location"), m.location) << m.target;
  }
  // The old revisions open under the new title.
  auto changes = get("/changes/").body;
  // The newest change comes first, and at(0) throws when nothing matches, which fails the test as
  // well.
  EXPECT_EQ(allOf(changes, "<li><a href=\"/view/([A-Za-z0-9]+)\">").at(0), "Orchard");
  EXPECT_NE(changes.find("renamed from Garden"), std::string::npos) << changes;
  // The two saves made under the old title must not be listed with a link to Garden any more.
  EXPECT_EQ(allOf(changes, "<li><a href=\"/view/(Garden)\">").size(), 0u);
}

TEST_F(PageLife, RefusedRenamesSayWhyAndChangeNothing) {
  ASSERT_EQ(save("Garden", "roses").status, 302);
  ASSERT_EQ(save("Pond", "fish").status, 302);
  ASSERT_EQ(save("Old", "x").status, 302);
  ASSERT_EQ(rename("Old", "Moved").status, 302);  // Old now redirects to Moved
  const struct {
    std::string from, to;
    int status;
    // Left empty where only the status matters.
    std::string says;
  } cases[] = {
      {"Garden", "Pond", 409, "There is a page called Pond already."},
      {"Garden", "Old", 409, "There is a page called Old already."},  // a redirect elsewhere
      {"Garden", "Garden", 409, "That is the page's title now."},
      {"Nothing", "Other", 409, "There is no page called Nothing to rename."},
      {"Old", "Elsewhere", 409, "There is no page called Old to rename."},
      {"Garden", "a.b", 400, ""},
      {"Garden", "", 400, ""},
      {"Garden", "Gar%20den", 400, ""},
  };
  // The cases share one site and run in order, so a refusal that changed something would also
  // upset the cases after it. A title that clashes or is not there gives 409, one that cannot be a
  // title gives 400.
  for (const auto& c : cases) {
    auto res = rename(c.from, c.to);
    EXPECT_EQ(res.status, c.status) << c.from << " " << c.to;
    if (!c.says.empty()) {
      EXPECT_NE(res.body.find(c.says), std::string::npos) << res.body;
    }
  }
  EXPECT_EQ(stored("Garden"), "roses");
  EXPECT_EQ(stored("Pond"), "fish");
  // Old was tried both as the source and as the target of a rename, and its redirect still leads
  // to Moved.
  EXPECT_EQ(running.dir().read("data/.redirects/Old"), "Moved\n");
}

TEST_F(PageLife, ChainsCollapseAndRenamingBackReplacesTheRedirect) {
  ASSERT_EQ(save("A", "text").status, 302);
  ASSERT_EQ(rename("A", "B").status, 302);
  ASSERT_EQ(rename("B", "C").status, 302);
  // The second rename rewrites the redirect left by the first: A pointed to B and now points to C,
  // so a visitor makes one hop instead of two.
  EXPECT_EQ(running.dir().read("data/.redirects/A"), "C\n");
  EXPECT_EQ(get("/view/A").header("location"), "/view/C");
  EXPECT_EQ(get("/view/B").header("location"), "/view/C");
  // Back to a title that redirects here: the redirect goes, and no loop is left.
  ASSERT_EQ(rename("C", "A").status, 302);
  // A is a page again. Had its redirect stayed, A would lead to C and C back to A.
  EXPECT_FALSE(exists("data/.redirects/A"));
  // B took no part in this rename, yet its redirect is rewritten from C to A like the others.
  EXPECT_EQ(running.dir().read("data/.redirects/B"), "A\n");
  EXPECT_EQ(running.dir().read("data/.redirects/C"), "A\n");
  EXPECT_EQ(get("/view/A").status, 200);
  EXPECT_EQ(get("/view/C").header("location"), "/view/A");
  EXPECT_EQ(kinds("A").size(), 4u);  // the save and three renames
}

TEST_F(PageLife, ACaseOnlyRenameWorks) {
  ASSERT_EQ(save("garden", "roses").status, 302);
  ASSERT_EQ(rename("garden", "Garden").status, 302);
  EXPECT_EQ(stored("Garden"), "roses");
  // The two titles differ in one letter's case only, and still count as two: the old file goes and
  // the old title gets a redirect.
  EXPECT_FALSE(exists("data/garden.txt"));
  EXPECT_EQ(get("/view/garden").header("location"), "/view/Garden");
  // One row for the save and one for the rename; the history was not lost on the way.
  EXPECT_EQ(kinds("Garden").size(), 2u);
}

TEST_F(PageLife, ASaveToARedirectMakesItAPageAgain) {
  ASSERT_EQ(save("Garden", "roses").status, 302);
  ASSERT_EQ(rename("Garden", "Orchard").status, 302);
  ASSERT_EQ(save("Garden", "a new garden").status, 302);
  EXPECT_FALSE(exists("data/.redirects/Garden"));
  auto view = get("/view/Garden");
  EXPECT_EQ(view.status, 200);
  EXPECT_NE(view.body.find("a new garden"), std::string::npos);
  // The new page starts a history of its own, with the 12 bytes of "a new garden" as its first
  // delta; the earlier rows went to Orchard with the rename.
  EXPECT_EQ(kinds("Garden"), (std::vector<std::string>{"saved +12"}));
  EXPECT_EQ(stored("Orchard"), "roses");
}

TEST_F(PageLife, LinkUpdatesChangeOnlyLinksToTheOldTitle) {
  ASSERT_EQ(save("Garden", "roses").status, 302);
  // One plain link to Garden, one to a longer title that begins the same, one inside code and one
  // to another page. The text has to come through all four renames below unchanged.
  const std::string linking = "see [[Garden]], [[Gardener]] and `[[Garden]]`, [[Pond]]";
  ASSERT_EQ(save("Notes", linking).status, 302);
  ASSERT_EQ(save("Other", "see [[Garden]]").status, 302);
  ASSERT_EQ(save("Plain", "no links here").status, 302);
  // Without links=update, the links stay and work through the redirect.
  ASSERT_EQ(rename("Garden", "Orchard").status, 302);
  // A rename alone leaves other pages' stored text as it was.
  EXPECT_EQ(stored("Other"), "see [[Garden]]");
  auto view = get("/view/Other").body;
  EXPECT_NE(view.find("<a href=\"/view/Garden\">Garden</a>"), std::string::npos) << view;
  // With it, every link to the old title changes, in one revision marked as the rename's.
  ASSERT_EQ(rename("Orchard", "Grove", "&links=update").status, 302);
  EXPECT_EQ(stored("Other"), "see [[Garden]]");  // links to Garden, not to Orchard
  // The sample site shows pages as Markdown: a link in code is code, and stays.
  ASSERT_EQ(save("Third", "see [[Grove]] and [[Grove]]\n\n```\n[[Grove]]\n```\n").status, 302);
  ASSERT_EQ(rename("Grove", "Wood", "&links=update").status, 302);
  // The two links in the sentence change, while the one between the fences keeps the old title.
  EXPECT_EQ(stored("Third"), "see [[Wood]] and [[Wood]]\n\n```\n[[Grove]]\n```\n");
  // Each [[Grove]] that becomes [[Wood]] is one byte shorter, so two of them make -2, and both
  // changes share a single row. The +47 is the size of the whole text as first saved.
  EXPECT_EQ(kinds("Third"),
            (std::vector<std::string>{"renamed from Grove to Wood -2", "saved +47"}));
  EXPECT_EQ(stored("Plain"), "no links here");
  // A page without a link to the old title gets no revision from the update.
  EXPECT_EQ(kinds("Plain").size(), 1u);
  // Back to the first title: Notes linked to Garden all along, in code too.
  ASSERT_EQ(rename("Wood", "Garden", "&links=update").status, 302);
  EXPECT_EQ(stored("Notes"), linking);  // it linked to Garden all along
}

TEST_F(PageLife, ADeletedPageAnswers410UntilASaveOrARevertRestoresIt) {
  ASSERT_EQ(save("Garden", "roses").status, 302);
  ASSERT_EQ(save("Garden", "roses and tulips").status, 302);
  ASSERT_EQ(save("Links", "see [[Garden]]").status, 302);
  auto deleted = post("/delete/Garden");
  EXPECT_EQ(deleted.status, 302);
  // The visitor is sent to the view of the deleted page, which then answers 410.
  EXPECT_EQ(deleted.header("location"), "/view/Garden");
  EXPECT_FALSE(exists("data/Garden.txt"));
  auto gone = get("/view/Garden");
  EXPECT_EQ(gone.status, 410);
  EXPECT_NE(gone.body.find("This page was deleted at <time datetime=\""), std::string::npos);
  EXPECT_NE(gone.body.find("<a href=\"/history/Garden\">history</a>"), std::string::npos);
  // The delta of a delete is the whole size of the text that went, here 16 bytes.
  EXPECT_EQ(kinds("Garden"), (std::vector<std::string>{"deleted -16", "saved +11", "saved +5"}));
  EXPECT_EQ(get("/edit/Garden").status, 200);  // to write it anew
  // The lists follow at once.
  EXPECT_EQ(get("/pages/").body.find("/view/Garden\""), std::string::npos);
  EXPECT_EQ(get("/search/?q=tulips").body.find("/view/Garden\""), std::string::npos);
  // A link to a deleted page is marked in the same way as a link to a missing one.
  EXPECT_NE(get("/view/Links").body.find("class=\"missing\" href=\"/view/Garden\""),
            std::string::npos);
  EXPECT_NE(get("/changes/").body.find("kind-deleted"), std::string::npos);
  EXPECT_NE(get("/changes.atom").body.find("Garden deleted, -16 bytes"), std::string::npos);
  EXPECT_EQ(post("/delete/Garden").status, 404);  // nothing left to delete

  // A revert to any revision restores it.
  std::string html = get("/history/Garden").body;
  auto ids = allOf(html, "\\?rev=([^\"]+)\"");
  // One link for the delete and one for each save. The second delete was answered with 404 and
  // left no row.
  ASSERT_EQ(ids.size(), 3u);
  // Rows run newest first, so ids[2] is the first save, whose text was "roses".
  ASSERT_EQ(post("/revert/Garden", "rev=" + ids[2]).status, 302);
  EXPECT_EQ(stored("Garden"), "roses");
  EXPECT_EQ(get("/view/Garden").status, 200);
  // The delta counts from nothing, since the page had no text while it was deleted.
  EXPECT_EQ(kinds("Garden").at(0), "reverted +5");
  // And so does a save.
  ASSERT_EQ(post("/delete/Garden").status, 302);
  ASSERT_EQ(save("Garden", "anew").status, 302);
  // Again counted from an empty page: "anew" is 4 bytes.
  EXPECT_EQ(kinds("Garden").at(0), "saved +4");
  EXPECT_NE(get("/search/?q=anew").body.find("/view/Garden\""), std::string::npos);
}

TEST_F(PageLife, APageRemovedByHandIsRecordedAsDeletedAtStartUp) {
  ASSERT_EQ(save("Garden", "roses").status, 302);
  ASSERT_EQ(save("Garden", "tulips").status, 302);
  fs::remove(running.dir().path() / "data/Garden.txt");
  // Called directly, so the application need not be restarted. Besides what its name says, it
  // compares the histories with the page files and records a delete for a page whose file is gone.
  model::RemoveStaleTemporaryFiles(running.application().site());
  // The size comes from the last saved text, "tulips" with 6 bytes, as the file itself can no
  // longer be measured.
  EXPECT_EQ(kinds("Garden").at(0), "deleted -6");
  EXPECT_EQ(get("/view/Garden").status, 410);
}

TEST_F(PageLife, FormsOpenOnlyWhereTheirTemplateIs) {
  ASSERT_EQ(save("Garden", "roses").status, 302);
  auto form = get("/rename/Garden");
  EXPECT_EQ(form.status, 200);
  EXPECT_NE(form.body.find("<form action=\"/rename/Garden\" method=\"post\">"), std::string::npos);
  EXPECT_NE(get("/delete/Garden").body.find("<form action=\"/delete/Garden\" method=\"post\">"),
            std::string::npos);
  EXPECT_NE(get("/edit/Garden").body.find("<a href=\"/rename/Garden\">Rename</a>"),
            std::string::npos);
  for (const char* method : {"PUT", "DELETE"})
    EXPECT_EQ(request(port(), method, "/delete/Garden").status, 405) << method;
  // A post whose Origin header names another site is refused with 403 before the page is touched.
  EXPECT_EQ(
      request(port(), "POST", "/delete/Garden", "", urlEncoded + "Origin: https://evil.example\r\n")
          .status,
      403);
  EXPECT_EQ(stored("Garden"), "roses");
  // Without deleted.html a deleted page is plain text.
  fs::remove(running.dir().path() / "templates/deleted.html");
  ASSERT_EQ(save("Pond", "fish").status, 302);
  ASSERT_EQ(post("/delete/Pond").status, 302);
  auto gone = get("/view/Pond");
  EXPECT_EQ(gone.status, 410);
  EXPECT_EQ(gone.body, "410 page deleted\n");
  for (const char* file : {"rename.html", "delete.html"})
    fs::remove(running.dir().path() / "templates" / file);
  for (const char* target : {"/rename/Garden", "/delete/Garden"}) {
    EXPECT_EQ(get(target).status, 404) << target;
    // The body would be a valid rename of Garden, so the 404 comes from the missing template
    // alone. Without its form a route takes no posts either.
    EXPECT_EQ(post(target, "to=Orchard").status, 404) << target;
  }
  EXPECT_EQ(stored("Garden"), "roses");
}

TEST_F(PageLife, TheSitemapListsPagesAndRobotsNamesIt) {
  ASSERT_EQ(save("Garden", "roses").status, 302);
  ASSERT_EQ(save("Old", "x").status, 302);
  ASSERT_EQ(rename("Old", "New").status, 302);
  ASSERT_EQ(save("Gone", "x").status, 302);
  ASSERT_EQ(post("/delete/Gone").status, 302);
  auto map = get("/sitemap.xml");
  EXPECT_EQ(map.status, 200);
  EXPECT_EQ(map.header("content-type"), "application/xml; charset=utf-8");
  // New stands in for Old, Gone is left out, and Welcome comes with the sample site. The whole
  // list is compared, so its order counts too.
  EXPECT_EQ(allOf(map.body, "<loc>([^<]+)</loc>"),
            (std::vector<std::string>{"http://127.0.0.1/view/Garden", "http://127.0.0.1/view/New",
                                      "http://127.0.0.1/view/Welcome"}));
  // One time for each of the three pages, in UTC as the closing Z says; fractions of a second are
  // allowed.
  EXPECT_EQ(allOf(map.body, "<lastmod>(\\d{4}-\\d\\d-\\d\\dT[0-9:.]+Z)</lastmod>").size(), 3u);
  auto robots = get("/robots.txt");
  EXPECT_EQ(robots.status, 200);
  EXPECT_EQ(robots.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_NE(robots.body.find("Sitemap: http://127.0.0.1/sitemap.xml\n"), std::string::npos);
  for (const char* file : {"sitemap.xml", "robots.txt"}) {
    // Each of the two addresses exists only as long as its template does.
    fs::remove(running.dir().path() / "templates" / file);
    EXPECT_EQ(get(std::string("/") + file).status, 404) << file;
  }
  // The history page asks search engines not to index it.
  EXPECT_NE(get("/history/Garden").body.find("<meta name=\"robots\" content=\"noindex\">"),
            std::string::npos);
}
