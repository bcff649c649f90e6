// Uploads racing with SIGKILL: the owner's uploads stream in while build/brindle is killed at
// random moments and started again on the same site. Whenever the server is down, every file
// under an upload's name, and every older version, must hold one whole file some upload sent,
// never part of one; every upload that was answered must be the file or one of its versions;
// and the temporary files that killed uploads leave must be gone after a start-up once they are
// old.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/content_types.h"
#include "support/http_client.h"
#include "support/passwd.h"
#include "support/server_process.h"

namespace ts = test_support;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int uploaderCount = 4;
constexpr int killCycles = 8;
constexpr std::size_t pieceBytes = 64 << 10;
constexpr int pieceCount = 16;  // a 1 MiB file, sent a piece at a time

// Upload seq of uploader u: its first line names it, the rest follows from it.
std::string fileOf(int u, int seq) {
  std::string line = "upload " + std::to_string(u) + "." + std::to_string(seq) + "\n";
  std::string text;
  while (text.size() < pieceBytes * pieceCount) text += line;
  text.resize(pieceBytes * pieceCount - 1);
  return text + "\n";
}

// The uploader and sequence number a file's first line names, if it is one fileOf made whole.
std::optional<std::pair<int, int>> uploadIn(const std::string& content) {
  std::smatch m;
  if (!std::regex_search(content.begin(),
                         content.begin() + std::min<std::size_t>(content.size(), 40), m,
                         std::regex("^upload ([0-9]+)\\.([0-9]+)\n")))
    return std::nullopt;
  auto id = std::make_pair(std::stoi(m[1]), std::stoi(m[2]));
  if (content != fileOf(id.first, id.second)) return std::nullopt;
  return id;
}

std::string nameOf(int u) { return "file" + std::to_string(u) + ".txt"; }

class UploadCrash : public ::testing::Test {
 protected:
  void TearDown() override {
    stop = true;
    for (auto& t : uploaders) t.join();
    server.reset();
  }

  fs::path files() const { return site.dir.path() / "data/.files"; }

  void startServer() {
    server.emplace(site.dir.path());
    ASSERT_TRUE(server->waitForPort(site.port)) << server->standardError();
  }

  void uploadUntilStopped(int u) {
    for (int seq = 0; !stop; ++seq) {
      std::optional<ts::Connection> c;
      while (!stop && !c) {
        c.emplace("127.0.0.1", site.port, 3s);
        if (!c->connected()) {
          c.reset();
          std::this_thread::sleep_for(5ms);
        }
      }
      if (!c) return;
      std::string content = fileOf(u, seq);
      std::string body = ts::multipartFile("file", nameOf(u), content) + "--b0--\r\n";
      std::string head = "POST /upload/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                         ts::multipartType + session +
                         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
      bool sent = c->send(head);
      for (std::size_t at = 0; sent && at < body.size(); at += pieceBytes) {
        sent = c->send(body.substr(at, pieceBytes));
        std::this_thread::sleep_for(2ms);
      }
      if (!sent) continue;
      ts::HttpResponse res = c->receive();
      std::lock_guard lock(mutex);
      if (res.status == 302)
        answered.insert({u, seq});
      else if (res.status != 0 && refusals.size() < 5)
        refusals.push_back(std::to_string(res.status) + ": " + res.body.substr(0, 200));
    }
  }

  // Every file under an upload name, and every older version, is one whole upload.
  void expectWholeFiles(const std::string& when) {
    std::set<std::pair<int, int>> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(files(), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      std::string name = it->path().filename();
      if (!it->is_regular_file() || name.starts_with('.') || name == "changes.log") continue;
      auto id = uploadIn(ts::readFileOrEmpty(it->path()));
      EXPECT_TRUE(id) << when << ": " << it->path().lexically_relative(files())
                      << " holds no whole upload";
      if (id) found.insert(*id);
    }
    std::lock_guard lock(mutex);
    for (const auto& id : answered)
      EXPECT_TRUE(found.contains(id))
          << when << ": upload " << id.first << "." << id.second << " was answered but is not kept";
  }

  std::vector<std::string> temporaries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(files()))
      if (entry.path().filename().string().starts_with(".upload-"))
        names.push_back(entry.path().filename());
    return names;
  }

  ts::SiteCopy site;
  std::optional<ts::ServerProcess> server;
  std::string session;
  std::vector<std::thread> uploaders;
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::set<std::pair<int, int>> answered;
  std::vector<std::string> refusals;
};

TEST_F(UploadCrash, NoHalfFileAcrossKillsMidUpload) {
  ts::ProgramResult run = ts::runPasswd(site.dir.path(), "correct horse battery\n");
  ASSERT_EQ(run.status, 0) << run.errors;
  ASSERT_NO_FATAL_FAILURE(startServer());
  auto login =
      ts::request(site.port, "POST", "/login/", "password=correct+horse+battery", ts::urlEncoded);
  std::smatch m;
  std::string cookie = login.header("set-cookie");
  ASSERT_TRUE(std::regex_search(cookie, m, std::regex("^brindle_session=([^;]*)")));
  session = "Cookie: brindle_session=" + std::string(m[1]) + "\r\n";

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> moment(50, 400);
  for (int u = 0; u < uploaderCount; ++u)
    uploaders.emplace_back([this, u] { uploadUntilStopped(u); });
  for (int cycle = 1; cycle <= killCycles; ++cycle) {
    if (cycle > 1) ASSERT_NO_FATAL_FAILURE(startServer());
    std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
    ASSERT_EQ(::kill(server->pid(), SIGKILL), 0);
    EXPECT_EQ(server->waitForExit(), 128 + SIGKILL) << server->standardError();
    expectWholeFiles("after kill " + std::to_string(cycle));
  }
  stop = true;
  for (auto& t : uploaders) t.join();
  uploaders.clear();
  {
    std::lock_guard lock(mutex);
    EXPECT_FALSE(answered.empty()) << "no upload was ever answered";
    EXPECT_TRUE(refusals.empty()) << "a running server refused an upload: " << refusals[0];
  }

  // The leftovers of killed uploads, aged, go at the next start-up.
  const std::vector<std::string> left = temporaries();
  std::printf("%d kills; %zu uploads answered; %zu temporary files left\n", killCycles,
              answered.size(), left.size());
  for (const auto& name : left)
    fs::last_write_time(files() / name, fs::file_time_type::clock::now() - 2h);
  ASSERT_NO_FATAL_FAILURE(startServer());
  std::vector<std::string> after = temporaries();
  for (int i = 0; i < 50 && !after.empty(); ++i) {
    std::this_thread::sleep_for(20ms);
    after = temporaries();
  }
  EXPECT_TRUE(after.empty()) << after.size() << " of " << left.size()
                             << " aged temporary files outlived the start-up";
  expectWholeFiles("after the last start-up");
}

}  // namespace
