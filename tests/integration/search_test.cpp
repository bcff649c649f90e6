// The page list, search and links between pages through real requests to build/brindle in a
// copy of the sample site, with the index as the cache it is: deleted, truncated, edited around.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>

#include "platform/sqlite/sqlite.h"
#include "support/content_types.h"
#include "support/http_client.h"
#include "support/matches.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace ts = test_support;
namespace fs = std::filesystem;
using ts::urlEncoded;
using namespace std::chrono_literals;
using ts::formEncode;
using ts::request;

namespace {

// The titles linked as list items between open and close, in order.
std::vector<std::string> itemTitles(const std::string& html, const std::string& open,
                                    const std::string& close) {
  std::size_t from = html.find(open), to = html.find(close, from);
  if (from == std::string::npos || to == std::string::npos) return {};
  std::string part = html.substr(from, to - from);
  return ts::allOf(part, "<li><a href=\"/view/([A-Za-z0-9]+)\">");
}

// Polls check every 100 ms until it holds or limit passes.
bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit) {
  for (auto until = std::chrono::steady_clock::now() + limit;;) {
    if (check()) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(100ms);
  }
}

class Finding : public ::testing::Test {
 protected:
  void SetUp() override {
    site.viewAsPlainText();
    start();
  }

  // Starts the server and waits for its index.
  void start() {
    server.emplace(site.dir.path());
    ASSERT_TRUE(server->waitForPort(site.port)) << server->standardError();
    ASSERT_TRUE(eventually([&] { return indexReady(); }, 10s)) << server->standardError();
  }

  // Stops the server and starts it again on the same folder.
  void restart() {
    server.reset();
    start();
  }

  // Until the index is ready, search reads the files and finds parts of words too; the index
  // finds whole words only.
  bool indexReady(int port = 0) {
    return found("elcom", port).empty() && !found("welcome", port).empty();
  }

  ts::HttpResponse save(const std::string& title, const std::string& text, int port = 0) {
    return request(port ? port : site.port, "POST", "/save/" + title, "body=" + formEncode(text),
                   urlEncoded);
  }
  ts::HttpResponse get(const std::string& target) { return request(site.port, "GET", target); }
  ts::HttpResponse search(const std::string& q, int port = 0) {
    return request(port ? port : site.port, "GET", "/search/?q=" + formEncode(q));
  }
  std::vector<std::string> found(const std::string& q, int port = 0) {
    return itemTitles(search(q, port).body, "<ol class=\"results\">", "</ol>");
  }
  std::vector<std::string> listed() {
    return itemTitles(get("/pages/").body, "<ul class=\"pages\">", "</ul>");
  }
  fs::path data() const { return site.dir.path() / "data"; }
  fs::path indexFile() const { return data() / ".index" / "pages.db"; }

  // Stops the server and writes pages enough that building the index takes a while.
  void stopAndWriteManyPages() {
    server.reset();
    for (int i = 0; i < 20000; ++i)
      std::ofstream(data() / ("Many" + std::to_string(i) + ".txt")) << "page number " << i;
    test_support::removeFolderInUse(data() / ".index");
  }

  ts::SiteCopy site;
  std::optional<ts::ServerProcess> server;
};

}  // namespace

TEST_F(Finding, ThePageListIsSortedByTitleWithSizeAndTimeFromIndexAndDirectoryAlike) {
  for (const auto& [title, text] : std::vector<std::pair<std::string, std::string>>{
           {"banana", "b"}, {"apple", "aa"}, {"Apple", "AAA"}, {"Cherry2", ""}, {"cherry1", "c"}})
    ASSERT_EQ(save(title, text).status, 302);
  const std::vector<std::string> order = {"Apple",   "apple",   "banana",
                                          "cherry1", "Cherry2", "Welcome"};
  EXPECT_EQ(listed(), order);
  std::string html = get("/pages/").body;
  EXPECT_TRUE(std::regex_search(
      html, std::regex("<a href=\"/view/Apple\">Apple</a> <span class=\"note\">3 bytes, changed "
                       "<time datetime=\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{9}Z\">")))
      << html;
  // Without the index the directory gives the same list.
  test_support::removeFolderInUse(data() / ".index");
  EXPECT_EQ(listed(), order);
  EXPECT_TRUE(eventually([&] { return indexReady(); }, 10s));
}

TEST_F(Finding, SearchFindsEveryWordOrPhraseWhateverItsCaseOrAccents) {
  ASSERT_EQ(
      save("Garden", "Tomatoes grow beside the white garden wall, near a rabbit hole.").status,
      302);
  ASSERT_EQ(save("Rabbit", "The rabbit is white.").status, 302);
  ASSERT_EQ(save("Cafe", "Le café est fermé le dimanche.").status, 302);
  ASSERT_EQ(save("Words", "ÄRGER über Öl; Δέλτα").status, 302);
  struct Case {
    std::string q;
    std::vector<std::string> titles;  // sorted
  } cases[] = {
      {"tomatoes", {"Garden"}},
      {"TOMATOES Wall", {"Garden"}},
      {"white rabbit", {"Garden", "Rabbit"}},
      {"\"white rabbit\"", {}},
      {"\"rabbit is white\"", {"Rabbit"}},
      {"cafe ferme", {"Cafe"}},
      {"CAFÉ", {"Cafe"}},
      {"ärger", {"Words"}},
      {"oel", {}},
      {"δέλτα", {"Words"}},
      {"garden", {"Garden", "Welcome"}},  // in a title and in texts
      {"words", {"Words"}},               // in the title alone
      {"nowhere", {}},
  };
  for (const Case& c : cases) {
    auto titles = found(c.q);
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, c.titles) << c.q;
  }
  auto empty = get("/search/?q=");
  EXPECT_EQ(empty.status, 200);
  EXPECT_NE(empty.body.find("name=\"q\""), std::string::npos);
  EXPECT_EQ(empty.body.find("<li>"), std::string::npos);
}

TEST_F(Finding, SearchShowsThePagesThatHoldTheWordsMostFirst) {
  // Pages of the same length holding the words times times; their titles in the other order,
  // so that an order by title can't pass for this one.
  auto text = [](int times) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += i < 2 * times ? (i % 2 ? " bulb" : " tulip") : " soil";
    return text;
  };
  ASSERT_EQ(save("Aster", text(1)).status, 302);
  ASSERT_EQ(save("Zinnia", text(10)).status, 302);
  ASSERT_EQ(save("Middle", text(3)).status, 302);
  EXPECT_EQ(found("tulip bulb"), (std::vector<std::string>{"Zinnia", "Middle", "Aster"}));
}

TEST_F(Finding, TheSnippetMarksTheMatchesAndKeepsTheTextText) {
  std::string filler;
  for (int i = 0; i < 60; ++i) filler += " filler";
  ASSERT_EQ(save("Notes", filler + " <b>bold</b> & the Garden gate " + filler).status, 302);
  std::string html = search("bold gate").body;
  std::smatch snippet;
  ASSERT_TRUE(std::regex_search(html, snippet, std::regex("<p class=\"snippet\">([^\\n]*)</p>")))
      << html;
  EXPECT_NE(snippet[1].str().find(
                "&lt;b&gt;<mark>bold</mark>&lt;/b&gt; &amp; the Garden <mark>gate</mark>"),
            std::string::npos)
      << html;
  EXPECT_LT(snippet[1].length(), 300) << "a snippet is the text around the match";
}

TEST_F(Finding, NoQueryReachesTheEngineAsSyntaxAndNoneFails) {
  ASSERT_EQ(save("Secret", "title secret OR near body").status, 302);
  const std::string hostile[] = {"title:secret",
                                 "body:*",
                                 "secret OR",
                                 "NOT secret",
                                 "AND",
                                 "secret AND",
                                 "\"",
                                 "\"\"\"",
                                 "\"secret",
                                 "NEAR(secret body)",
                                 "NEAR(",
                                 "*",
                                 "secret*",
                                 "^secret",
                                 "-secret",
                                 "+",
                                 "{title}:secret",
                                 "(secret",
                                 "secret)",
                                 std::string("secret\0near", 11),
                                 "\x01\x02secret\x1b",
                                 "\xff\xfesecret\xc3",
                                 "'; DROP TABLE pages; --",
                                 "%s%n",
                                 std::string(100 * 1024, 'a'),
                                 [] {
                                   std::string many;
                                   for (int i = 0; i < 5000; ++i)
                                     many += "\"secret" + std::to_string(i) + " OR ";
                                   return many;
                                 }()};
  for (const std::string& q : hostile) {
    // A text longer than a URL holds is refused in one, and posted, as a form may.
    bool fits = q.size() < 4096;
    auto reply = search(q);
    EXPECT_EQ(reply.status, fits ? 200 : 414) << q.substr(0, 40) << reply.body.substr(0, 200);
    if (fits) continue;
    reply = request(site.port, "POST", "/search/", "q=" + formEncode(q), urlEncoded);
    EXPECT_EQ(reply.status, 200) << q.substr(0, 40) << reply.body.substr(0, 200);
  }
  // Query strings no form sends: broken escapes, the field twice (the first one counts).
  struct Raw {
    std::string query;
    std::vector<std::string> titles;
  } raw[] = {{"q=%", {}},
             {"q=%zz", {}},
             {"q=%2", {}},
             {"q=secret%", {}},
             {"q", {}},
             {"q=secret&q=nowhere", {"Secret"}},
             {"&&q=secret&", {"Secret"}},
             {"q=%00secret", {"Secret"}}};
  for (const Raw& r : raw) {
    auto reply = get("/search/?" + r.query);
    EXPECT_EQ(reply.status, 200) << r.query << reply.body.substr(0, 200);
    EXPECT_EQ(itemTitles(reply.body, "<ol class=\"results\">", "</ol>"), r.titles) << r.query;
  }
  // Operators and column names are words like any other.
  EXPECT_EQ(found("title:secret"), std::vector<std::string>{"Secret"});
  EXPECT_EQ(found("secret OR near"), std::vector<std::string>{"Secret"});
  EXPECT_EQ(found("NOT secret"), std::vector<std::string>{});
  EXPECT_EQ(found("\"secret OR"), std::vector<std::string>{"Secret"});
}

TEST_F(Finding, ASearchByGetReadsNoBody) {
  // A large multipart body that never comes: the search is answered from the query alone.
  auto res = ts::getWithBodyThatNeverComes(site.port, "/search/?q=welcome", "q", "nothing");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(itemTitles(res.body, "<ol class=\"results\">", "</ol>"),
            std::vector<std::string>{"Welcome"});
}

TEST_F(Finding, LinksMarkMissingPagesAndTheViewListsItsBacklinks) {
  ASSERT_EQ(save("Lily", "white").status, 302);
  ASSERT_EQ(save("Pond", "Fish by the [[Lily]]; [[Nowhere]]; [[not a title]] <i>&amp;</i>").status,
            302);
  std::string pond = get("/view/Pond").body;
  EXPECT_NE(pond.find("Fish by the <a href=\"/view/Lily\">Lily</a>; <a class=\"missing\" "
                      "href=\"/view/Nowhere\">Nowhere</a>; [[not a title]] &lt;i&gt;&amp;amp;"
                      "&lt;/i&gt;"),
            std::string::npos)
      << pond;
  EXPECT_EQ(pond.find("Linked from"), std::string::npos);
  // Backlinks follow a save once the index has caught up with it; a view never waits for that.
  auto linkedFromShows = [&](const std::string& list) {
    return eventually(
        [&] {
          return get("/view/Lily").body.find("Linked from: " + list + "</p>") != std::string::npos;
        },
        10s);
  };
  ASSERT_EQ(save("Bank", "[[Lily]] [[Lily]]").status, 302);
  EXPECT_TRUE(linkedFromShows("<a href=\"/view/Bank\">Bank</a> <a href=\"/view/Pond\">Pond</a> "))
      << get("/view/Lily").body;
  ASSERT_EQ(save("Pond", "no links now").status, 302);
  EXPECT_TRUE(linkedFromShows("<a href=\"/view/Bank\">Bank</a> ")) << get("/view/Lily").body;
  // The sample site's own: the welcome page links to a page still to be written.
  EXPECT_NE(get("/view/Welcome").body.find("<a class=\"missing\" href=\"/view/Garden\">Garden</a>"),
            std::string::npos);
}

// A view answers whether linked pages exist from what it found before only while nothing in
// data/ changed; a folder last changed long ago is the case where it does.
TEST_F(Finding, APageMadeOrRemovedByHandShowsInTheLinksOfTheNextView) {
  ASSERT_EQ(save("Pond", "[[Lily]]").status, 302);
  const std::string there = "<a href=\"/view/Lily\">Lily</a>";
  const std::string missing = "<a class=\"missing\" href=\"/view/Lily\">Lily</a>";
  auto settle = [&] {
    timespec long_ago[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, data().c_str(), long_ago, 0), 0);
  };
  settle();
  for (int i = 0; i < 2; ++i) EXPECT_NE(get("/view/Pond").body.find(missing), std::string::npos);
  std::ofstream(data() / "Lily.txt") << "by hand";
  EXPECT_NE(get("/view/Pond").body.find(there), std::string::npos);
  settle();
  for (int i = 0; i < 2; ++i) EXPECT_NE(get("/view/Pond").body.find(there), std::string::npos);
  fs::remove(data() / "Lily.txt");
  EXPECT_NE(get("/view/Pond").body.find(missing), std::string::npos);
  settle();
  ASSERT_EQ(save("Lily", "saved").status, 302);
  EXPECT_NE(get("/view/Pond").body.find(there), std::string::npos);
}

TEST_F(Finding, ASaveByAnotherProcessIsFoundByTheNextSearch) {
  int otherPort = ts::freePort();
  ts::ServerProcess other(site.dir.path(), {"PORT=" + std::to_string(otherPort)});
  ASSERT_TRUE(other.waitForPort(otherPort));
  ASSERT_TRUE(eventually([&] { return found("elcom", otherPort).empty(); }, 10s));
  for (int i = 0; i < 5; ++i) {
    std::string word = "otherword" + std::to_string(i);
    ASSERT_EQ(save("Other" + std::to_string(i), word, otherPort).status, 302);
    EXPECT_EQ(found(word), std::vector<std::string>{"Other" + std::to_string(i)});
    ASSERT_EQ(save("This" + std::to_string(i), word + "x").status, 302);
    EXPECT_EQ(found(word + "x", otherPort), std::vector<std::string>{"This" + std::to_string(i)});
  }
}

// Answers are kept while the index holds the same pages: the same search and the page list,
// asked again on both servers after each save by either, show that save at once.
TEST_F(Finding, ASearchOrPageListAskedAgainShowsASaveByAnyProcessAtOnce) {
  int otherPort = ts::freePort();
  ts::ServerProcess other(site.dir.path(), {"PORT=" + std::to_string(otherPort)});
  ASSERT_TRUE(other.waitForPort(otherPort));
  ASSERT_TRUE(eventually([&] { return indexReady(otherPort); }, 10s));
  auto listedOn = [](int port) {
    return itemTitles(request(port, "GET", "/pages/").body, "<ul class=\"pages\">", "</ul>");
  };
  struct Step {
    int port;
    std::string title, text;  // no text: the page is deleted
    std::vector<std::string> found, listed;
  };
  for (const Step& step : std::vector<Step>{
           {otherPort, "Pond", "lily pads", {"Pond"}, {"Pond", "Welcome"}},
           {site.port, "Bank", "lily roots", {"Bank", "Pond"}, {"Bank", "Pond", "Welcome"}},
           {otherPort, "Pond", "frogs now", {"Bank"}, {"Bank", "Pond", "Welcome"}},
           {site.port, "Bank", "", {}, {"Pond", "Welcome"}},
       }) {
    for (int port : {site.port, otherPort})
      for (int i = 0; i < 2; ++i) (void)found("lily", port), (void)listedOn(port);
    auto changed = step.text.empty()
                       ? request(step.port, "POST", "/delete/" + step.title, "", urlEncoded)
                       : save(step.title, step.text, step.port);
    ASSERT_EQ(changed.status, 302);
    for (int port : {site.port, otherPort}) {
      std::vector<std::string> results = found("lily", port);
      std::ranges::sort(results);
      EXPECT_EQ(results, step.found) << step.title << ": " << step.text << " on " << port;
      EXPECT_EQ(listedOn(port), step.listed) << step.title << ": " << step.text << " on " << port;
    }
  }
  // A page's size in the list is the size after the save.
  ASSERT_EQ(save("Pond", "twelve bytes").status, 302);
  EXPECT_NE(get("/pages/").body.find("12 bytes"), std::string::npos);
}

// The page list is kept rendered; an edit of a file its render reads shows on the next one,
// even one that keeps the file's size.
TEST_F(Finding, ThePageListShowsAnEditedTemplateOrSiteNameAtOnce) {
  fs::path templates = site.dir.path() / "templates";
  for (int i = 0; i < 2; ++i) ASSERT_NE(get("/pages/").body.find("All pages"), std::string::npos);
  std::string page = ts::readFileOrEmpty(templates / "pages.html");
  std::ofstream(templates / "pages.html")
      << std::regex_replace(page, std::regex("All pages"), "Our pages");
  EXPECT_NE(get("/pages/").body.find("Our pages"), std::string::npos);
  std::ofstream(templates / "site_name.txt") << "Kept Garden\n";
  EXPECT_NE(get("/pages/").body.find("Kept Garden"), std::string::npos);
  std::ofstream(templates / "site_name.txt") << "Kept Meadow\n";
  EXPECT_NE(get("/pages/").body.find("Kept Meadow"), std::string::npos);
  EXPECT_EQ(listed(), std::vector<std::string>{"Welcome"});
}

TEST_F(Finding, ASaveByAnyProcessShowsInTheBacklinksOnceTheIndexCaughtUp) {
  int otherPort = ts::freePort();
  ts::ServerProcess other(site.dir.path(), {"PORT=" + std::to_string(otherPort)});
  ASSERT_TRUE(other.waitForPort(otherPort));
  ASSERT_TRUE(eventually([&] { return found("elcom", otherPort).empty(); }, 10s));
  auto linkedFrom = [](int port) {
    std::string body = request(port, "GET", "/view/Lily").body;
    std::size_t from = body.find("Linked from:");
    return from == std::string::npos ? std::string()
                                     : body.substr(from, body.find("</p>", from) - from);
  };
  ASSERT_EQ(save("Lily", "white").status, 302);
  EXPECT_EQ(linkedFrom(site.port), "");
  // Each save on one server, then views on both. A view never waits for the index: it starts the
  // catch-up and shows the links the index has; those after the catch-up show the save.
  struct Step {
    int port;
    std::string title, text, linkedFrom;
  };
  for (const Step& step : std::vector<Step>{
           {otherPort, "Pond", "by the [[Lily]]", "Linked from: <a href=\"/view/Pond\">Pond</a> "},
           {site.port, "Bank", "[[Lily]]",
            "Linked from: <a href=\"/view/Bank\">Bank</a> <a href=\"/view/Pond\">Pond</a> "},
           {otherPort, "Pond", "no links now", "Linked from: <a href=\"/view/Bank\">Bank</a> "},
           {site.port, "Bank", "none here either", ""},
       }) {
    ASSERT_EQ(save(step.title, step.text, step.port).status, 302);
    int viewer = step.port == site.port ? otherPort : site.port;
    for (int port : {viewer, step.port})
      EXPECT_TRUE(eventually([&] { return linkedFrom(port) == step.linkedFrom; }, 10s))
          << step.title << ": " << step.text << " on " << port << ": " << linkedFrom(port);
    // Nothing logged since: the view after shows the same.
    EXPECT_EQ(linkedFrom(viewer), step.linkedFrom) << step.title << ": " << step.text;
  }
}

TEST_F(Finding, AnIndexDeletedOrTruncatedWhileRunningIsRebuiltAndSearchesGoOn) {
  ASSERT_EQ(save("Garden", "sunflowers").status, 302);
  test_support::removeFolderInUse(data() / ".index");
  EXPECT_EQ(found("sunflowers"), std::vector<std::string>{"Garden"});
  EXPECT_TRUE(server->waitForLog("index: data/.index/pages.db was removed"));
  ASSERT_TRUE(eventually([&] { return indexReady(); }, 10s));
  ASSERT_TRUE(fs::exists(data() / ".index" / "pages.db"));
  fs::resize_file(data() / ".index" / "pages.db", 1000);
  for (std::size_t i = 0; i < 15; ++i) {
    auto reply = search("sunflowers");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(found("sunflowers").size(), i + 1);
    ASSERT_EQ(save("Page" + std::to_string(i), "sunflowers too").status, 302);
  }
  // Cut short while the server is down, its write-ahead log gone with it.
  server.reset();
  fs::resize_file(data() / ".index" / "pages.db", 1000);
  fs::remove(data() / ".index" / "pages.db-wal");
  restart();
  EXPECT_TRUE(server->waitForLog("index: rebuilding data/.index/pages.db"));
  EXPECT_EQ(found("sunflowers").size(), 16u);
}

TEST_F(Finding, AHandEditIsFoundWithinTheIntervalAndAtOnceAfterARestart) {
  ASSERT_EQ(save("Garden", "tulips").status, 302);
  std::ofstream(data() / "Garden.txt") << "daffodils";
  std::ofstream(data() / "Shed.txt") << "spade";
  std::ofstream(data() / "Barn.txt") << "hay";
  // The save's own catch-up may already have read the edited Garden; Shed waits for the scan.
  EXPECT_TRUE(eventually(
      [&] { return found("daffodils").size() == 1 && found("spade").size() == 1; }, 40s));
  EXPECT_EQ(found("tulips"), std::vector<std::string>{});
  EXPECT_EQ(found("spade"), std::vector<std::string>{"Shed"});
  server.reset();
  std::ofstream(data() / "Shed.txt") << "rake";
  fs::remove(data() / "Barn.txt");
  restart();
  EXPECT_EQ(found("rake"), std::vector<std::string>{"Shed"});
  EXPECT_EQ(found("hay"), std::vector<std::string>{});
  EXPECT_EQ(listed(), (std::vector<std::string>{"Garden", "Shed", "Welcome"}));
}

TEST_F(Finding, AnythingElseUnderTheRoutesAndASiteWithoutTheirTemplatesIs404) {
  for (const char* target : {"/pages/x", "/search/x", "/pages/Welcome", "/search/a/b"})
    EXPECT_EQ(get(target).status, 404) << target;
  EXPECT_EQ(get("/pages/?sort=x").status, 200);
  fs::remove(site.dir.path() / "templates" / "pages.html");
  fs::remove(site.dir.path() / "templates" / "search.html");
  EXPECT_EQ(get("/pages/").status, 404);
  EXPECT_EQ(get("/search/?q=a").status, 404);
}

TEST_F(Finding, AnIndexCutOffByAKillWhileItIsBuiltIsBuiltAgain) {
  stopAndWriteManyPages();
  server.emplace(site.dir.path());
  ASSERT_TRUE(eventually([&] { return fs::exists(indexFile()); }, 10s));
  ::kill(server->pid(), SIGKILL);
  ASSERT_TRUE(server->waitForExit().has_value());
  restart();
  EXPECT_TRUE(server->waitForLog("index: rebuilding data/.index/pages.db: incomplete"))
      << server->standardError();
  EXPECT_EQ(found("number 12345"), std::vector<std::string>{"Many12345"});
  EXPECT_EQ(listed().size(), 20001u);
}

TEST_F(Finding, AnIndexKilledBeforeItsTablesWereMadeIsIncompleteAndBuiltAgain) {
  ASSERT_EQ(save("Garden", "sunflowers").status, 302);
  server.reset();
  test_support::removeFolderInUse(data() / ".index");
  fs::create_directory(data() / ".index");
  // The file a build makes and configures first, before any table: what a kill then leaves.
  {
    auto db = platform::sqlite::Database::connect(indexFile().string(), true);
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db->exec("PRAGMA journal_mode = WAL").ok());
  }
  restart();
  EXPECT_TRUE(server->waitForLog("index: rebuilding data/.index/pages.db: incomplete"))
      << server->standardError();
  ASSERT_TRUE(eventually([&] { return indexReady(); }, 10s));
  EXPECT_EQ(found("sunflowers"), std::vector<std::string>{"Garden"});
}

TEST_F(Finding, AnIndexWhoseFullTextTablesAreDamagedIsRebuiltAndSearchesGoOn) {
  ASSERT_EQ(save("Garden", "sunflowers").status, 302);
  {
    auto db = platform::sqlite::Database::connect(indexFile().string(), false);
    ASSERT_TRUE(db.has_value());
    // The engine's record of its own structure, read by every search; the file's checks pass.
    ASSERT_TRUE(
        db->exec("UPDATE texts_data SET block = x'ffffffffffffffffffff' WHERE id = 1").ok());
  }
  auto reply = search("sunflowers");
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(found("sunflowers"), std::vector<std::string>{"Garden"});
  EXPECT_TRUE(server->waitForLog("index: rebuilding data/.index/pages.db: damaged"))
      << server->standardError();
  ASSERT_TRUE(eventually([&] { return indexReady(); }, 10s));
  EXPECT_EQ(found("sunflowers"), std::vector<std::string>{"Garden"});
}

TEST_F(Finding, TwoProcessesBuildTheIndexOnceAndTheOtherTakesOverWhenTheBuilderIsKilled) {
  auto inodeOfIndex = [&] {
    struct stat st{};
    return ::stat(indexFile().c_str(), &st) == 0 ? st.st_ino : 0;
  };
  auto startOther = [&](int port) {
    auto other = std::make_unique<ts::ServerProcess>(
        site.dir.path(), std::vector<std::string>{"PORT=" + std::to_string(port)});
    EXPECT_TRUE(other->waitForPort(port)) << other->standardError();
    return other;
  };
  int otherPort = ts::freePort();
  // The other starts while the first builds: it reads the files meanwhile and leaves the index
  // alone, then opens the one the first built.
  stopAndWriteManyPages();
  server.emplace(site.dir.path());
  ASSERT_TRUE(eventually([&] { return fs::exists(indexFile()); }, 10s));
  ino_t built = inodeOfIndex();
  auto other = startOther(otherPort);
  EXPECT_EQ(found("number 12345", otherPort), std::vector<std::string>{"Many12345"});
  EXPECT_TRUE(eventually([&] { return indexReady() && indexReady(otherPort); }, 60s));
  EXPECT_EQ(inodeOfIndex(), built);
  EXPECT_EQ(server->standardError().find("index: data/.index/pages.db was removed"),
            std::string::npos)
      << server->standardError();
  EXPECT_EQ(other->standardError().find("index: rebuilding"), std::string::npos)
      << other->standardError();
  // The first killed while it builds: the other builds the index in its place.
  other.reset();
  stopAndWriteManyPages();
  server.emplace(site.dir.path());
  ASSERT_TRUE(eventually([&] { return fs::exists(indexFile()); }, 10s));
  other = startOther(otherPort);
  ::kill(server->pid(), SIGKILL);
  ASSERT_TRUE(server->waitForExit().has_value());
  EXPECT_TRUE(eventually([&] { return indexReady(otherPort); }, 60s)) << other->standardError();
  EXPECT_EQ(found("number 12345", otherPort), std::vector<std::string>{"Many12345"});
}

TEST_F(Finding, RenamesAndDeletesByAnyProcessShowEverywhereAtOnceAndAgree) {
  int otherPort = ts::freePort();
  ts::ServerProcess other(site.dir.path(), {"PORT=" + std::to_string(otherPort)});
  ASSERT_TRUE(other.waitForPort(otherPort));
  ASSERT_TRUE(eventually([&] { return found("elcom", otherPort).empty(); }, 10s));
  auto post = [](int port, const std::string& target, const std::string& body) {
    return request(port, "POST", target, body, urlEncoded);
  };
  ASSERT_EQ(save("Garden", "roses bloom").status, 302);
  ASSERT_EQ(post(otherPort, "/rename/Garden", "to=Orchard").status, 302);
  EXPECT_EQ(found("roses"), std::vector<std::string>{"Orchard"});
  EXPECT_EQ(get("/view/Garden").header("location"), "/view/Orchard");
  ASSERT_EQ(post(site.port, "/delete/Orchard", "").status, 302);
  EXPECT_TRUE(found("roses", otherPort).empty());
  EXPECT_EQ(request(otherPort, "GET", "/view/Orchard").status, 410);
  auto listedThere =
      itemTitles(request(otherPort, "GET", "/pages/").body, "<ul class=\"pages\">", "</ul>");
  EXPECT_EQ(listedThere, std::vector<std::string>{"Welcome"});

  // Both processes rename one page back and forth and delete and restore another at once: the
  // change log orders them, and every change finds the page as the one before left it.
  ASSERT_EQ(save("Left", "moving").status, 302);
  ASSERT_EQ(save("Gone", "back").status, 302);
  std::atomic<int> failures = 0;
  auto churn = [&](int port) {
    for (int i = 0; i < 40; ++i) {
      int renamed = post(port, "/rename/Left", "to=Right").status;
      if (renamed != 302) renamed = post(port, "/rename/Right", "to=Left").status;
      int deleted = post(port, "/delete/Gone", "").status;
      if (deleted != 302) deleted = save("Gone", "back", port).status;
      // A refusal is the other process's change coming first; anything else is a fault.
      for (int status : {renamed, deleted})
        if (status != 302 && status != 409 && status != 404) ++failures;
    }
  };
  std::thread here(churn, site.port), there(churn, otherPort);
  here.join();
  there.join();
  EXPECT_EQ(failures, 0);
  const bool left = fs::exists(data() / "Left.txt");
  ASSERT_NE(left, fs::exists(data() / "Right.txt"));
  const std::string page = left ? "Left" : "Right", away = left ? "Right" : "Left";
  EXPECT_TRUE(fs::exists(data() / ".history" / page));
  EXPECT_FALSE(fs::exists(data() / ".history" / away));
  for (int port : {site.port, otherPort}) {
    EXPECT_EQ(request(port, "GET", "/view/" + away).header("location"), "/view/" + page);
    EXPECT_EQ(found("moving", port), std::vector<std::string>{page});
    EXPECT_EQ(request(port, "GET", "/view/Gone").status,
              fs::exists(data() / "Gone.txt") ? 200 : 410);
  }
}
