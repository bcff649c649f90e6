// Saves racing with SIGKILL: many clients save pages while build/brindle is killed at random
// moments and started again on the same site. Whenever the server is down, every page file
// must hold one whole text that some client sent (or the sample's own text), every save that
// was answered must be in its page's history, every revision in the change log, and every page
// must be its newest revision once a start-up has finished the saves a kill cut off. The temporary
// files that killed saves leave behind, beside the pages and in the history, must be gone after a
// start-up once they are old. Renames and deletes racing with SIGKILL leave each page either as
// it was or as the change made it, once a start-up has finished what a kill cut off: one page
// file with its whole history, the other title a redirect to it.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/http/escape.h"
#include "support/http_client.h"
#include "support/server_process.h"

namespace ts = test_support;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int saverCount = 16;
constexpr int killCycles = 12;
// Welcome is the sample site's own page; the others start out missing.
constexpr std::array<std::string_view, 4> titles = {"Welcome", "Garden", "Notes", "Crash"};

// Save number seq of one saver thread. Its page, length and text follow from the two numbers,
// so a text found on disk names its save and can be rebuilt to compare.
struct SaveId {
  int saver;
  int seq;
};

std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9;
  x = (x ^ (x >> 27)) * 0x94d049bb133111eb;
  return x ^ (x >> 31);
}

std::uint64_t hashOf(SaveId id) {
  return mix((static_cast<std::uint64_t>(id.saver) << 32) | static_cast<std::uint32_t>(id.seq));
}

std::string titleOf(SaveId id) { return std::string(titles[hashOf(id) % titles.size()]); }

// A third each: short (under 2 KB), middling (up to 64 KB) and long (up to 256 KB).
std::size_t lengthOf(SaveId id) {
  std::uint64_t h = hashOf(id) / titles.size();
  std::uint64_t pick = h % 3, r = h / 3;
  if (pick == 0) return 64 + r % 2000;
  if (pick == 1) return (2 << 10) + r % (62 << 10);
  return (64 << 10) + r % (192 << 10);
}

std::string nameOf(SaveId id) { return std::to_string(id.saver) + "." + std::to_string(id.seq); }

// The text of one save: a first line that names it, then lines that each name it again, of
// words that need escaping in a form, cut at its length.
std::string textOf(SaveId id) {
  static constexpr std::array<std::string_view, 12> words = {
      "apple", "café",  "a&b", "x=y",  "1+1",       "100%",
      "<p>",   "naïve", "tea", "über", "zebra\r\n", "semi;colon"};
  const std::string name = nameOf(id);
  const std::size_t length = lengthOf(id);
  std::string text = "Save " + name + " of " + titleOf(id) + "\n";
  std::mt19937_64 random(hashOf(id));
  for (int line = 1; text.size() < length; ++line) {
    text += name + " line " + std::to_string(line) + ":";
    for (int w = 0; w < 12; ++w) {
      text += ' ';
      text += words[random() % words.size()];
    }
    text += '\n';
  }
  text.resize(length);
  return text;
}

// The save a text says it is, from its first line.
std::optional<SaveId> saveNamedIn(const std::string& text) {
  SaveId id{};
  if (std::sscanf(text.c_str(), "Save %d.%d of ", &id.saver, &id.seq) != 2) return std::nullopt;
  return id;
}

// Letters and digits as they are, space as "+", every other byte as "%XX".
std::string formEncodeSpacesAsPlus(std::string_view text) {
  std::string out = platform::http::percentEncode(
      text, [](unsigned char c) { return std::isalnum(c) || c == ' '; });
  std::replace(out.begin(), out.end(), ' ', '+');
  return out;
}

// The start of text, for a failure message.
std::string opening(std::string_view text) {
  std::string out = "\"";
  for (char c : text.substr(0, 60)) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out + (text.size() > 60 ? "...\"" : "\"");
}

bool isTemporary(const std::string& name) {
  return name.starts_with('.') && name.find(".txt.") != std::string::npos;
}

struct DataDir {
  std::map<std::string, std::string> pages;  // file name -> content
  std::vector<std::string> temporaries;
  std::vector<std::string> others;
};

// The paths of the temporary files in data and its history, relative to data, sorted.
std::vector<std::string> temporaryNames(const fs::path& data) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(data, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Lexically: a temporary file may be renamed away while the names are read.
    if (isTemporary(it->path().filename())) names.push_back(it->path().lexically_relative(data));
  }
  std::sort(names.begin(), names.end());
  return names;
}

DataDir readDataDir(const fs::path& data) {
  DataDir found;
  for (const auto& entry : fs::directory_iterator(data)) {
    std::string name = entry.path().filename();
    // The history is checked on its own; the index is a cache of the pages.
    if (isTemporary(name) || name == ".history" || name == ".index") continue;
    if (name.ends_with(".txt") && entry.is_regular_file())
      found.pages[name] = ts::readFileOrEmpty(entry.path());
    else
      found.others.push_back(name);
  }
  found.temporaries = temporaryNames(data);
  return found;
}

// The first few names, for a failure message.
std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < 8; ++i) out += (i ? ", " : "") + names[i];
  return names.size() > 8 ? out + ", ..." : out;
}

// The files of title's revisions, oldest first.
std::vector<fs::path> revisionFiles(const fs::path& data, std::string_view title) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (auto it = fs::directory_iterator(data / ".history" / title, ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename();
    if (!isTemporary(name) && name.ends_with(".txt")) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());  // ids begin with their time
  return files;
}

// The texts of title's revisions, oldest first.
std::vector<std::string> revisionTexts(const fs::path& data, std::string_view title) {
  std::vector<std::string> texts;
  for (const auto& file : revisionFiles(data, title)) texts.push_back(ts::readFileOrEmpty(file));
  return texts;
}

// The revision ids that changes.log lists, in lines "id title bytes".
std::set<std::string> loggedIds(const fs::path& data) {
  std::set<std::string> ids;
  std::istringstream log(ts::readFileOrEmpty(data / ".history" / "changes.log"));
  for (std::string line; std::getline(log, line);) ids.insert(line.substr(0, line.find(' ')));
  return ids;
}

// Many savers, one site, a server that is killed and started again under them.
class Crash : public ::testing::Test {
 protected:
  void SetUp() override { original = site.dir.read("data/Welcome.txt"); }
  void TearDown() override {
    stopSavers();
    server.reset();
  }

  fs::path data() const { return site.dir.path() / "data"; }

  void startServer(const std::string& when) {
    server.emplace(site.dir.path());
    ASSERT_TRUE(server->waitForPort(site.port)) << "no server after " << when << ":\n"
                                                << server->standardError();
  }

  void killServer(int cycle) {
    ASSERT_EQ(::kill(server->pid(), SIGKILL), 0);
    EXPECT_EQ(server->waitForExit(), 128 + SIGKILL)
        << "the server had ended by itself before kill " << cycle << ":\n"
        << server->standardError();
  }

  // Waits until a save is being written (a temporary file that is not one of the leftovers
  // of earlier kills is there), at most limit.
  void waitForASaveInFlight(std::chrono::milliseconds limit) const {
    const std::vector<std::string> leftovers = temporaryNames(data());
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& name : temporaryNames(data()))
        if (!std::binary_search(leftovers.begin(), leftovers.end(), name)) return;
      std::this_thread::sleep_for(1ms);
    }
  }

  void startSavers() {
    for (int t = 0; t < saverCount; ++t) savers.emplace_back([this, t] { saveUntilStopped(t); });
  }

  void stopSavers() {
    stop = true;
    for (auto& s : savers) s.join();
    savers.clear();
  }

  void saveUntilStopped(int saver) {
    while (!stop) {
      SaveId id{saver, started[saver].load()};
      std::string body = "body=" + formEncodeSpacesAsPlus(textOf(id));
      std::string head = "POST /save/" + titleOf(id) +
                         " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n";
      std::optional<ts::Connection> c;
      while (!stop && !c) {
        c.emplace("127.0.0.1", site.port, 3s);
        if (!c->connected()) {
          c.reset();
          std::this_thread::sleep_for(5ms);  // the server is down; it comes back soon
        }
      }
      if (!c) return;
      // Counted before a byte goes out: a server killed before it answers may have stored it.
      ++started[saver];
      if (!c->send(head + body)) continue;
      ts::HttpResponse res = c->receive();
      if (res.status == 302) {
        ++answered;
        std::lock_guard lock(mutex);
        answeredSaves.push_back(id);
      } else if (res.status != 0) {
        std::lock_guard lock(mutex);
        if (refusals.size() < 5)
          refusals.push_back("save " + nameOf(id) + " of " + titleOf(id) + " answered " +
                             std::to_string(res.status) + ": " + res.body.substr(0, 200));
      }
    }
  }

  // What is wrong with the content of the page file of title, or "" when it is one whole text
  // a client sent to that title (or the sample's own text of its own page).
  std::string fault(const std::string& title, const std::string& content) const {
    if (title == "Welcome" && content == original) return "";
    std::optional<SaveId> id = saveNamedIn(content);
    if (!id)
      return content.empty() ? "is empty"
                             : "holds " + std::to_string(content.size()) +
                                   " bytes no client sent: " + opening(content);
    if (id->saver < 0 || id->saver >= saverCount || id->seq < 0 || id->seq >= started[id->saver])
      return "holds save " + nameOf(*id) + ", which no client started";
    if (titleOf(*id) != title) return "holds save " + nameOf(*id) + " of " + titleOf(*id);
    std::string expected = textOf(*id);
    if (content == expected) return "";
    auto diff = std::mismatch(content.begin(), content.end(), expected.begin(), expected.end());
    return "holds save " + nameOf(*id) + " torn or mixed: " + std::to_string(content.size()) +
           " of its " + std::to_string(expected.size()) + " bytes, the first " +
           std::to_string(diff.first - content.begin()) + " right";
  }

  // Every file in data/ is a page holding a whole text, or a temporary file.
  void expectWholePages(const DataDir& found, const std::string& when) const {
    EXPECT_TRUE(found.pages.contains("Welcome.txt")) << when;
    EXPECT_TRUE(found.others.empty()) << when << ": unexpected in data/: " << joined(found.others);
    for (const auto& [file, content] : found.pages) {
      std::string title = file.substr(0, file.size() - 4);
      bool known = std::find(titles.begin(), titles.end(), title) != titles.end();
      EXPECT_TRUE(known) << when << ": a page no client saved: " << file;
      if (known) {
        EXPECT_EQ(fault(title, content), "") << when << ": data/" << file;
      }
    }
  }

  // Every save that answered is in its page's history, and every page is its newest revision;
  // or, while the server is down (cutOffAllowed), the revision before it, when a kill came
  // between the two, which the next start-up finishes. Every revision, which a start-up may
  // make the page, is in the change log, so the recent changes list it.
  void expectHistoryKept(const DataDir& found, const std::string& when, bool cutOffAllowed) {
    std::map<std::string, std::vector<std::string>> histories;
    const std::set<std::string> logged = loggedIds(data());
    for (std::string_view title : titles) {
      histories[std::string(title)] = revisionTexts(data(), title);
      for (const auto& file : revisionFiles(data(), title))
        EXPECT_TRUE(logged.contains(file.stem())) << when << ": revision " << file.filename()
                                                  << " of " << title << " is not in changes.log";
    }
    for (const auto& [title, texts] : histories) {
      auto page = found.pages.find(title + ".txt");
      if (page == found.pages.end()) {
        EXPECT_TRUE(texts.empty() || (cutOffAllowed && texts.size() == 1))
            << when << ": " << title << " has a history but no page";
        continue;
      }
      bool newest = !texts.empty() && texts.back() == page->second;
      bool cutOff = cutOffAllowed && texts.size() > 1 && texts[texts.size() - 2] == page->second;
      bool neverSaved = texts.empty() && title == "Welcome" && page->second == original;
      EXPECT_TRUE(newest || cutOff || neverSaved)
          << when << ": data/" << title << ".txt is not its newest revision (" << texts.size()
          << " revisions): " << opening(page->second);
    }
    std::lock_guard lock(mutex);
    for (SaveId id : answeredSaves) {
      const auto& texts = histories[titleOf(id)];
      EXPECT_NE(std::find(texts.begin(), texts.end(), textOf(id)), texts.end())
          << when << ": save " << nameOf(id) << " answered but is not in the history of "
          << titleOf(id);
    }
  }

  ts::SiteCopy site;
  std::string original;  // the sample's Welcome text
  std::optional<ts::ServerProcess> server;
  std::vector<std::thread> savers;
  std::atomic<bool> stop{false};
  std::array<std::atomic<int>, saverCount> started{};
  std::atomic<int> answered{0};
  std::mutex mutex;
  std::vector<std::string> refusals;  // saves the server answered with anything but 302
  std::vector<SaveId> answeredSaves;
};

TEST_F(Crash, PagesStayWholeAndLeftoversGoAcrossKillsDuringSaves) {
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> moment(20, 500);  // ms after the server takes connections
  startSavers();
  for (int cycle = 1; cycle <= killCycles; ++cycle) {
    ASSERT_NO_FATAL_FAILURE(startServer(cycle == 1 ? "the first start" : "a kill"));
    // Half the kills at any moment, half while a save is being written.
    if (cycle % 2 == 0)
      waitForASaveInFlight(std::chrono::milliseconds(moment(random)));
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
    ASSERT_NO_FATAL_FAILURE(killServer(cycle));
    DataDir found = readDataDir(data());
    expectWholePages(found, "after kill " + std::to_string(cycle));
    expectHistoryKept(found, "after kill " + std::to_string(cycle), true);
  }
  stopSavers();
  int startedCount = 0;
  for (const auto& n : started) startedCount += n;
  DataDir before = readDataDir(data());
  std::printf("%d kills; %d saves started, %d answered; %zu temporary files left\n", killCycles,
              startedCount, answered.load(), before.temporaries.size());
  EXPECT_GT(answered, 0) << "no save was ever answered";
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(refusals.empty()) << "a running server refused saves: " << joined(refusals);
  }

  // Leftovers an hour old and more are a killed save's, not one in flight: a start-up
  // removes them and nothing else.
  for (const auto& name : before.temporaries)
    fs::last_write_time(data() / name, fs::file_time_type::clock::now() - 2h);
  ASSERT_NO_FATAL_FAILURE(startServer("the leftovers were aged"));
  DataDir after = readDataDir(data());
  for (int i = 0; i < 50 && !after.temporaries.empty(); ++i) {
    std::this_thread::sleep_for(20ms);  // in case the sweep runs beside the listener
    after = readDataDir(data());
  }
  EXPECT_TRUE(after.temporaries.empty())
      << after.temporaries.size() << " of the " << before.temporaries.size()
      << " temporary files that the kills left, aged two hours, outlived the next start-up"
         " (a start-up removes the server's own temporary files older than an hour): "
      << joined(after.temporaries);
  // The start-up finished the saves a kill cut off, and changed nothing else.
  expectHistoryKept(after, "after the last start-up", false);
  for (const auto& [file, content] : before.pages) {
    auto texts = revisionTexts(data(), file.substr(0, file.size() - 4));
    auto now = after.pages.find(file);
    EXPECT_TRUE(now != after.pages.end() &&
                (now->second == content || (!texts.empty() && now->second == texts.back())))
        << "the start-up changed or removed data/" << file;
  }

  // The restarted server still saves every page.
  for (std::string_view title : titles) {
    std::string text = "Last text of " + std::string(title) + "\n";
    auto res = ts::request(site.port, "POST", "/save/" + std::string(title),
                           "body=" + formEncodeSpacesAsPlus(text),
                           "Content-Type: application/x-www-form-urlencoded\r\n");
    EXPECT_EQ(res.status, 302) << title << ": " << res.body;
    EXPECT_EQ(site.dir.read("data/" + std::string(title) + ".txt"), text) << title;
  }
}

// One page renamed back and forth and another deleted and restored, without a pause, while the
// server is killed and started again under them.
class LifeCrash : public ::testing::Test {
 protected:
  void TearDown() override {
    stop = true;
    if (client.joinable()) client.join();
    server.reset();
  }

  fs::path data() const { return site.dir.path() / "data"; }

  ts::HttpResponse post(const std::string& target, const std::string& body) const {
    return ts::request(site.port, "POST", target, body,
                       "Content-Type: application/x-www-form-urlencoded\r\n");
  }

  void startServer() {
    server.emplace(site.dir.path());
    ASSERT_TRUE(server->waitForPort(site.port)) << server->standardError();
  }

  void changeUntilStopped() {
    while (!stop) {
      if (paused) {
        idle = true;
        std::this_thread::sleep_for(1ms);
        continue;
      }
      idle = false;
      // Whichever title the page has now, it moves to the other one.
      bool renamed = post("/rename/Left", "to=Right").status == 302 ||
                     post("/rename/Right", "to=Left").status == 302;
      bool deleted =
          post("/delete/Gone", "").status == 302 || post("/save/Gone", "body=back").status == 302;
      if (renamed && deleted) ++rounds;
    }
  }

  // The newest revision file of title and the note beside it ("" for a save).
  std::pair<std::string, std::string> newest(const std::string& title) const {
    auto files = revisionFiles(data(), title);
    if (files.empty()) return {};
    fs::path note = files.back();
    note.replace_extension(".kind");
    return {ts::readFileOrEmpty(files.back()), ts::readFileOrEmpty(note)};
  }

  void expectOneStateOrTheOther(int cycle) const {
    SCOPED_TRACE("after kill " + std::to_string(cycle));
    const bool left = fs::exists(data() / "Left.txt"), right = fs::exists(data() / "Right.txt");
    ASSERT_NE(left, right) << "the renamed page must have exactly one file";
    const std::string page = left ? "Left" : "Right", other = left ? "Right" : "Left";
    EXPECT_EQ(ts::readFileOrEmpty(data() / (page + ".txt")), moved);
    EXPECT_TRUE(fs::exists(data() / ".history" / page)) << "a page without its history";
    EXPECT_FALSE(fs::exists(data() / ".history" / other)) << "two titles with one history";
    EXPECT_FALSE(fs::exists(data() / ".history" / page / "moving")) << "a rename left unfinished";
    EXPECT_EQ(newest(page).first, moved);
    if (fs::exists(data() / ".redirects" / other))
      EXPECT_EQ(ts::readFileOrEmpty(data() / ".redirects" / other), page + "\n");
    EXPECT_FALSE(fs::exists(data() / ".redirects" / page)) << "a page that redirects away";

    auto [text, note] = newest("Gone");
    if (fs::exists(data() / "Gone.txt")) {
      EXPECT_EQ(ts::readFileOrEmpty(data() / "Gone.txt"), "back");
      EXPECT_EQ(text, "back");
      EXPECT_NE(note, "deleted\n");
    } else {
      EXPECT_EQ(note, "deleted\n") << "a page gone without its deletion in the history";
      EXPECT_EQ(text, "");
    }
  }

  ts::SiteCopy site;
  std::optional<ts::ServerProcess> server;
  std::thread client;
  std::atomic<bool> stop = false, paused = false;
  std::atomic<bool> idle = false;  // the client saw paused and sends nothing
  std::atomic<int> rounds = 0;     // in which a rename and a delete or restore were done
  const std::string moved = "moved about\n";
};

TEST_F(LifeCrash, RenamesAndDeletesLeaveTheOldStateOrTheNewAcrossKills) {
  site.dir.write("data/Left.txt", moved);
  site.dir.write("data/Gone.txt", "back");
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> moment(20, 300);
  client = std::thread([this] { changeUntilStopped(); });
  for (int cycle = 1; cycle <= killCycles; ++cycle) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    paused = false;
    // The pages' histories begin with the first rename and delete: the first kill comes after
    // them, however slowly a loaded machine answers the first requests.
    for (int waited = 0; cycle == 1 && rounds == 0 && waited < 30'000; ++waited)
      std::this_thread::sleep_for(1ms);
    ASSERT_GT(rounds, 0) << "no rename or delete answered in 30 s";
    std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
    ASSERT_EQ(::kill(server->pid(), SIGKILL), 0);
    EXPECT_EQ(server->waitForExit(), 128 + SIGKILL) << server->standardError();
    paused = true;
    while (!idle) std::this_thread::sleep_for(1ms);
    // What a kill cut off is finished by the next start-up, before the server listens.
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_NO_FATAL_FAILURE(expectOneStateOrTheOther(cycle));
    ASSERT_EQ(::kill(server->pid(), SIGKILL), 0);
    server->waitForExit();
    idle = false;
  }
}

}  // namespace
