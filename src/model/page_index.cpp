#include "model/page_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "model/history_store.h"
#include "model/page.h"
#include "model/page_links.h"
#include "platform/blocking.h"
#include "platform/fd.h"
#include "platform/log.h"
#include "platform/sqlite.h"

namespace model {
namespace {

namespace asio = boost::asio;
using platform::Error;
using platform::Result;
using platform::sqlite::Database;
using platform::sqlite::Statement;

constexpr std::string_view dataDir = "data";
constexpr std::string_view indexDir = "data/.index";
constexpr std::string_view indexPath = "data/.index/pages.db";
constexpr std::string_view schemaVersion = "3";
// Pages written per transaction while building: large enough to be fast, small enough that the
// write-ahead log stays small.
constexpr std::size_t pagesPerBuildTransaction = 1000;
// Text indexed of each page: the engine keeps several copies of what it indexes while it does,
// and a page of many megabytes would cost a save's worth of memory many times over.
constexpr std::size_t maxIndexedBytes = 256 << 10;

constexpr std::string_view schema = R"(
CREATE TABLE state(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE pages(id INTEGER PRIMARY KEY, title TEXT UNIQUE NOT NULL, bytes INTEGER NOT NULL,
                   time INTEGER NOT NULL);
CREATE INDEX pages_in_order ON pages(title COLLATE NOCASE, title, bytes, time);
CREATE VIRTUAL TABLE texts USING fts5(title, body, tokenize = 'unicode61 remove_diacritics 2');
CREATE TABLE links(target TEXT NOT NULL, source TEXT NOT NULL, PRIMARY KEY(target, source))
  WITHOUT ROWID;
)";

std::int64_t nanoseconds(Time t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

Time timeOf(std::int64_t ns) {
  return Time(std::chrono::duration_cast<Time::duration>(std::chrono::nanoseconds(ns)));
}

// The text as the index keeps it: the bytes that mark matches in a snippet become spaces.
std::string indexedText(std::string text) {
  for (char& c : text)
    if (c == matchStart || c == matchEnd) c = ' ';
  return text;
}

// The first maxIndexedBytes of title's page file, or the system's error (notFound when the page
// has no file).
Result<std::string> indexedPart(const std::string& title, std::uint64_t bytes) {
  const std::string path = std::string(dataDir) + "/" + title + ".txt";
  platform::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(platform::systemError("open", path, errno));
  std::string text(std::min<std::uint64_t>(bytes + 1, maxIndexedBytes), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(platform::systemError("read", path, errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return text;
}

std::optional<ino_t> inodeOf(std::string_view path) {
  struct stat st{};
  if (::stat(std::string(path).c_str(), &st) != 0) return std::nullopt;
  return st.st_ino;
}

Result<std::string> firstText(Result<Statement> stmt) {
  if (!stmt) return std::unexpected(stmt.error());
  std::string value = stmt->step() ? stmt->text(0) : std::string();
  if (Error err = stmt->error()) return std::unexpected(err);
  return value;
}

// The statements that change the index, prepared once per connection.
struct Writes {
  Statement findId, upsertPage, deleteText, insertText, deletePage, deleteLinks, insertLink,
      setState;

  static Result<Writes> prepare(Database& db) {
    std::vector<Statement> s;
    for (std::string_view sql : {
             "SELECT id FROM pages WHERE title = ?1",
             "INSERT INTO pages(title, bytes, time) VALUES(?1, ?2, ?3) ON CONFLICT(title) DO "
             "UPDATE SET bytes = excluded.bytes, time = excluded.time RETURNING id",
             "DELETE FROM texts WHERE rowid = ?1",
             "INSERT INTO texts(rowid, title, body) VALUES(?1, ?2, ?3)",
             "DELETE FROM pages WHERE id = ?1",
             "DELETE FROM links WHERE source = ?1",
             "INSERT OR IGNORE INTO links(target, source) VALUES(?1, ?2)",
             "INSERT OR REPLACE INTO state(key, value) VALUES(?1, ?2)",
         }) {
      auto stmt = db.prepare(sql);
      if (!stmt) return std::unexpected(stmt.error());
      s.push_back(std::move(*stmt));
    }
    return Writes{std::move(s[0]), std::move(s[1]), std::move(s[2]), std::move(s[3]),
                  std::move(s[4]), std::move(s[5]), std::move(s[6]), std::move(s[7])};
  }
};

class PageIndex {
 public:
  bool ready() const { return ready_; }

  // Opens the index as it is on disk, or builds it anew; then catches up. On the pool.
  void prepare() {
    std::lock_guard lock(writer_);
    if (Error err = openExisting()) {
      // A missing index is built without a word; a damaged one is worth a line.
      bool damaged = inodeOf(indexPath).has_value();
      if (damaged)
        platform::log::print("index: rebuilding " + std::string(indexPath) + ": " + err.text());
      if (Error failed = build(damaged)) return logFailure(failed);
    }
    Error err = catchUpLocked();
    if (err.ok()) err = findHandEditsLocked();
    if (err) return logFailure(err);
    ready_ = true;
    lastFailure_.clear();
  }

  // Logs why the index can't be used, once for each new reason: it is tried again and again.
  // Without data/ the site has no pages to index, and the page store says so where it matters.
  void logFailure(const Error& err) {
    if (::access(std::string(dataDir).c_str(), F_OK) != 0 || err.text() == lastFailure_) return;
    lastFailure_ = err.text();
    platform::log::print("index: " + err.text());
  }

  // A look-up found the index unusable: build it again in the background.
  void broken(const Error& why) {
    if (ready_.exchange(false)) platform::log::print("index: " + why.text());
    schedulePrepare();
  }

  void schedulePrepare() {
    if (preparing_.exchange(true)) return;
    asio::post(platform::blockingPool(), [this] {
      prepare();
      preparing_ = false;
    });
  }

  // Applies the changes in the log since the position last applied.
  Error catchUp(bool wait) {
    std::unique_lock lock(writer_, std::defer_lock);
    if (wait)
      lock.lock();
    else if (!lock.try_lock())
      return Error();  // whoever holds it catches up
    if (!db_) return Error("index not open");
    return catchUpLocked();
  }

  // findHandEditsLocked, comparing on a reading connection, so that look-ups wait only while
  // the pages that changed are written.
  Error findHandEdits() {
    auto db = reader();
    if (!db) return db.error();
    auto stale = staleTitles(**db);
    if (!stale) return stale.error();
    std::lock_guard lock(writer_);
    if (!db_) return Error("index not open");
    if (Error err = stillOurs()) return err;
    return reindexLocked(*stale);
  }

  // A connection for look-ups on this thread, opened anew after every build.
  Result<Database*> reader() {
    thread_local std::optional<Database> db;
    thread_local std::uint64_t openedGeneration = 0;
    std::uint64_t now = generation_;
    if (!db || openedGeneration != now) {
      db.reset();
      auto opened = Database::open(std::string(indexPath), false);
      if (!opened) return std::unexpected(opened.error());
      if (Error err = opened->exec("PRAGMA query_only = 1")) return std::unexpected(err);
      db = std::move(*opened);
      openedGeneration = now;
    }
    return &*db;
  }

 private:
  Error configure(Database& db) {
    return db.exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL");
  }

  Error openExisting() {
    auto inode = inodeOf(indexPath);
    if (!inode) return Error("missing");
    auto db = Database::open(std::string(indexPath), false);
    if (!db) return db.error();
    if (Error err = configure(*db)) return err;
    auto check = firstText(db->prepare("PRAGMA quick_check"));
    if (!check) return check.error();
    if (*check != "ok") return Error("quick_check: " + *check);
    auto complete = firstText(db->prepare("SELECT value FROM state WHERE key = 'complete'"));
    if (!complete) return complete.error();
    auto version = firstText(db->prepare("SELECT value FROM state WHERE key = 'version'"));
    if (!version) return version.error();
    if (*version != schemaVersion && !version->empty()) return Error("another version's index");
    if (*complete != "1") return Error("incomplete");
    return use(std::move(*db), *inode);
  }

  Error use(Database db, ino_t inode) {
    auto writes = Writes::prepare(db);
    if (!writes) return writes.error();
    writes_ = std::move(*writes);
    db_ = std::move(db);
    inode_ = inode;
    applied_.reset();
    ++generation_;
    return Error();
  }

  void close() {
    writes_.reset();
    db_.reset();
    ++generation_;
  }

  // Builds the index from the page files, in a file of its own name that replaces any other.
  Error build(bool logged) {
    ready_ = false;
    close();
    const std::string path(indexPath);
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((path + suffix).c_str());
    ::mkdir(std::string(indexDir).c_str(), 0700);
    auto db = Database::open(path, true);
    if (!db) return db.error();
    ::chmod(path.c_str(), 0600);  // holds the pages' text, as private as they are
    if (Error err = configure(*db)) return err;
    if (Error err = db->exec(schema)) return err;
    auto inode = inodeOf(indexPath);
    if (!inode) return Error("stat " + path + ": gone while it was built");
    if (Error err = use(std::move(*db), *inode)) return err;
    // Changes logged from here on are applied after the pages read below; applying one twice
    // does no harm.
    auto start = ChangesSince("");
    std::string position = start ? start.value().position : std::string();
    auto startTime = std::chrono::steady_clock::now();
    auto pages = ListPageFiles();
    if (!pages) return pages.error();
    for (std::size_t i = 0; i < pages->size(); i += pagesPerBuildTransaction) {
      if (Error err = db_->exec("BEGIN")) return err;
      for (std::size_t j = i; j < std::min(pages->size(), i + pagesPerBuildTransaction); ++j) {
        if (Error err = indexPage((*pages)[j].title)) return rollback(err);
      }
      if (Error err = db_->exec("COMMIT")) return err;
    }
    if (Error err = db_->exec("BEGIN")) return err;
    if (Error err = setState("position", position)) return rollback(err);
    if (Error err = setState("version", schemaVersion)) return rollback(err);
    if (Error err = setState("complete", "1")) return rollback(err);
    if (Error err = db_->exec("COMMIT")) return err;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - startTime)
                  .count();
    if (logged)
      platform::log::print("index: " + std::to_string(pages->size()) + " pages indexed in " +
                           std::to_string(ms) + " ms");
    return Error();
  }

  Error rollback(Error err) {
    (void)db_->exec("ROLLBACK");
    return err;
  }

  Error setState(std::string_view key, std::string_view value) {
    Statement& s = writes_->setState.reset().bind(1, key).bind(2, value);
    s.step();
    return s.error();
  }

  // The index as it is on disk is still the one open here: not deleted, not replaced.
  Error stillOurs() {
    if (inodeOf(indexPath) != inode_) return Error(std::string(indexPath) + " was removed");
    return Error();
  }

  Error catchUpLocked() {
    if (Error err = stillOurs()) return err;
    if (applied_) {
      auto batch = ChangesSince(*applied_);
      if (!batch && !batch.error().isNotFound()) return batch.error();
      if (!batch || batch->changes.empty()) return Error();
    }
    // Another process may have applied some already: go on from the position the index holds.
    if (Error err = db_->exec("BEGIN IMMEDIATE")) return err;
    auto position = firstText(db_->prepare("SELECT value FROM state WHERE key = 'position'"));
    if (!position) return rollback(position.error());
    auto batch = ChangesSince(*position);
    if (!batch && !batch.error().isNotFound()) return rollback(batch.error());
    if (batch) {
      std::set<std::string> titles;
      for (const Change& change : batch->changes) titles.insert(change.title);
      for (const std::string& title : titles) {
        if (Error err = indexPage(title)) return rollback(err);
      }
      if (Error err = setState("position", batch->position)) return rollback(err);
    }
    if (Error err = db_->exec("COMMIT")) return rollback(err);
    applied_ = batch ? batch->position : *position;
    return Error();
  }

  // Re-indexes every page file whose size or modification time differs from the index, and
  // drops the pages whose file is gone.
  Error findHandEditsLocked() {
    if (Error err = stillOurs()) return err;
    auto stale = staleTitles(*db_);
    if (!stale) return stale.error();
    return reindexLocked(*stale);
  }

  // The titles whose page file differs from what db holds, or that db holds without a file.
  static Result<std::vector<std::string>> staleTitles(Database& db) {
    auto files = ListPageFiles();
    if (!files) return std::unexpected(files.error());
    std::map<std::string, std::pair<std::uint64_t, std::int64_t>> indexed;
    auto rows = db.prepare("SELECT title, bytes, time FROM pages");
    if (!rows) return std::unexpected(rows.error());
    while (rows->step())
      indexed[rows->text(0)] = {static_cast<std::uint64_t>(rows->number(1)), rows->number(2)};
    if (Error err = rows->error()) return std::unexpected(err);
    std::vector<std::string> stale;
    for (const PageEntry& file : *files) {
      auto found = indexed.find(file.title);
      if (found == indexed.end() || found->second != std::pair{file.bytes, nanoseconds(file.time)})
        stale.push_back(file.title);
      if (found != indexed.end()) indexed.erase(found);
    }
    for (const auto& [title, _] : indexed) stale.push_back(title);
    return stale;
  }

  Error reindexLocked(const std::vector<std::string>& titles) {
    if (titles.empty()) return Error();
    if (Error err = db_->exec("BEGIN IMMEDIATE")) return err;
    for (const std::string& title : titles) {
      if (Error err = indexPage(title)) return rollback(err);
    }
    return db_->exec("COMMIT");
  }

  // Puts title's page file as it is now into the index, or takes the page out when it has no
  // file. Holds the page's save lock, so that it never reads a file a save is about to replace.
  Error indexPage(const std::string& title) {
    auto lock = history::LockPage(title);
    if (!lock) return lock.error();
    auto entry = StatPage(title);
    auto page = entry ? indexedPart(title, entry->bytes) : std::unexpected(entry.error());
    if (!page && !page.error().isNotFound()) return page.error();
    Writes& w = *writes_;
    std::optional<std::int64_t> oldId;
    if (w.findId.reset().bind(1, title).step()) oldId = w.findId.number(0);
    if (Error err = w.findId.error()) return err;
    auto run = [](Statement& s) {
      while (s.step()) {
      }
      return s.error();
    };
    if (oldId) {
      if (Error err = run(w.deleteText.reset().bind(1, *oldId))) return err;
    }
    if (Error err = run(w.deleteLinks.reset().bind(1, title))) return err;
    if (!page) {
      if (!oldId) return Error();
      return run(w.deletePage.reset().bind(1, *oldId));
    }
    Statement& upsert = w.upsertPage.reset()
                            .bind(1, title)
                            .bind(2, static_cast<std::int64_t>(entry->bytes))
                            .bind(3, nanoseconds(entry->time));
    std::int64_t id = upsert.step() ? upsert.number(0) : 0;
    if (Error err = run(upsert)) return err;
    for (const PageLink& link : FindPageLinks(*page)) {
      if (Error err = run(w.insertLink.reset().bind(1, link.title).bind(2, title))) return err;
    }
    return run(
        w.insertText.reset().bind(1, id).bind(2, title).bind(3, indexedText(std::move(*page))));
  }

  std::mutex writer_;  // the writing connection and everything below
  std::optional<Database> db_;
  std::optional<Writes> writes_;
  ino_t inode_ = 0;
  std::optional<std::string> applied_;  // the log position this process applied last
  std::string lastFailure_;
  std::atomic<bool> ready_ = false;
  std::atomic<bool> preparing_ = false;
  std::atomic<std::uint64_t> generation_ = 0;  // counts the writer's openings
};

PageIndex& index() {
  // Never destroyed: the pool may still use it while the process exits.
  static PageIndex& it = *new PageIndex;
  return it;
}

void watchForHandEdits(std::shared_ptr<asio::steady_timer> timer, std::chrono::seconds every) {
  timer->expires_after(every);
  timer->async_wait([timer, every](const boost::system::error_code& ec) {
    if (ec) return;
    if (!index().ready()) {
      index().schedulePrepare();
    } else if (Error err = index().findHandEdits()) {
      index().broken(err);
    }
    watchForHandEdits(timer, every);
  });
}

// The index, current with the change log, for a look-up; nothing when it is not ready.
Database* current() {
  if (!index().ready()) return nullptr;
  if (Error err = index().catchUp(true)) {
    index().broken(err);
    return nullptr;
  }
  auto db = index().reader();
  if (!db) {
    index().broken(db.error());
    return nullptr;
  }
  return *db;
}

}  // namespace

void StartPageIndex(std::chrono::seconds handEditInterval) {
  index().schedulePrepare();
  watchForHandEdits(std::make_shared<asio::steady_timer>(platform::blockingPool()),
                    handEditInterval);
}

bool PageIndexReady() { return index().ready(); }

void IndexAfterSave() {
  asio::post(platform::blockingPool(), [] {
    if (!index().ready()) return;
    if (Error err = index().catchUp(false)) index().broken(err);
  });
}

Result<std::vector<PageEntry>> ListPages() {
  if (Database* db = current()) {
    auto rows =
        db->prepare("SELECT title, bytes, time FROM pages ORDER BY title COLLATE NOCASE, title");
    if (rows) {
      std::vector<PageEntry> pages;
      while (rows->step())
        pages.push_back(
            {rows->text(0), static_cast<std::uint64_t>(rows->number(1)), timeOf(rows->number(2))});
      if (rows->error().ok()) return pages;
      index().broken(rows->error());
    } else {
      index().broken(rows.error());
    }
  }
  auto pages = ListPageFiles();
  if (pages) SortByTitle(*pages);
  return pages;
}

Result<std::vector<SearchResult>> SearchPages(std::string_view q) {
  std::vector<SearchTerm> terms = ParseSearch(q);
  if (terms.empty()) return std::vector<SearchResult>();
  if (Database* db = current()) {
    auto rows = db->prepare(
        "SELECT p.title, p.bytes, p.time, snippet(texts, 1, char(1), char(2), '…', 24) "
        "FROM texts JOIN pages p ON p.id = texts.rowid WHERE texts MATCH ?1 ORDER BY rank "
        "LIMIT ?2");
    if (rows) {
      rows->bind(1, MatchExpression(terms)).bind(2, static_cast<std::int64_t>(maxSearchResults));
      std::vector<SearchResult> results;
      while (rows->step())
        results.push_back(
            {{rows->text(0), static_cast<std::uint64_t>(rows->number(1)), timeOf(rows->number(2))},
             SplitSnippet(rows->text(3))});
      if (rows->error().ok()) return results;
      index().broken(rows->error());
    } else {
      index().broken(rows.error());
    }
  }
  return ScanPageFiles(terms);
}

std::vector<std::string> Backlinks(const std::string& title) {
  std::vector<std::string> sources;
  Database* db = current();
  if (!db) return sources;
  auto rows = db->prepare(
      "SELECT source FROM links WHERE target = ?1 ORDER BY source COLLATE NOCASE, source");
  if (!rows) {
    index().broken(rows.error());
    return sources;
  }
  rows->bind(1, title);
  while (rows->step()) sources.push_back(rows->text(0));
  if (Error err = rows->error()) {
    index().broken(err);
    sources.clear();
  }
  return sources;
}

}  // namespace model
