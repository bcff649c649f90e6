#include "model/page_index.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>

#include <boost/asio/post.hpp>

#include "model/history_store.h"
#include "model/link_table.h"
#include "model/page.h"
#include "platform/blocking.h"
#include "platform/fs/file.h"
#include "platform/fs/file_lock.h"
#include "platform/fs/file_stamp.h"
#include "platform/fs/folder.h"
#include "platform/fs/path.h"
#include "platform/log.h"
#include "platform/sqlite.h"

namespace model {
namespace {

namespace asio = boost::asio;
using platform::Error;
using platform::Result;
using platform::Task;
using platform::sqlite::Database;
using platform::sqlite::Statement;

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
Result<std::string> indexedPart(const Site& site, const std::string& title, std::uint64_t bytes) {
  const std::string path = site.pageFile(title);
  return platform::readPrefix(path, std::min<std::uint64_t>(bytes + 1, maxIndexedBytes));
}

std::optional<std::uint64_t> inodeOf(std::string_view path) {
  auto stamp = platform::statFile(std::string(path));
  if (!stamp) return std::nullopt;
  return stamp->inode;
}

Result<std::string> firstText(Result<Statement> stmt) {
  if (!stmt) return std::unexpected(stmt.error());
  std::string value = stmt->step() ? stmt->text(0) : std::string();
  if (Error err = stmt->error()) return std::unexpected(err);
  return value;
}

// The changes logged after position; none while there is no log.
Result<ChangeBatch> changesSince(const Site& site, const std::string& position) {
  auto batch = ChangesSince(site, position);
  if (!batch && batch.error().isNotFound()) return ChangeBatch{{}, position};
  return batch;
}

std::set<std::string> titlesOf(const std::vector<Change>& changes) {
  std::set<std::string> titles;
  for (const Change& change : changes) titles.insert(change.title);
  return titles;
}

// A page file as the index takes it in.
struct PageText {
  PageEntry entry;
  std::string text;  // its first maxIndexedBytes
};

// title's page file as it is now, or nothing when it has no file. Holds the page's save lock
// while it reads, so that it never reads a file that a save already logged is about to replace.
Result<std::optional<PageText>> readPage(const Site& site, const std::string& title) {
  auto lock = history::LockPage(site, title);
  if (!lock) return std::unexpected(lock.error());
  auto entry = StatPage(site, title);
  auto text = entry ? indexedPart(site, title, entry->bytes) : std::unexpected(entry.error());
  if (text) return PageText{std::move(*entry), std::move(*text)};
  if (text.error().isNotFound()) return std::nullopt;
  return std::unexpected(text.error());
}

std::optional<LinkingPage> linkingPage(const std::optional<PageText>& page) {
  if (!page) return std::nullopt;
  return LinkingPage{page->entry.bytes, page->entry.time, LinkedTitles(page->text)};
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

Error runToEnd(Statement& s) {
  while (s.step()) {
  }
  return s.error();
}

// The connection that writes the index, its statements and the file it has open.
struct Writer {
  Database db;
  Writes writes;
  std::string path;
  std::uint64_t inode = 0;

  static Result<Writer> make(Database db, std::string path, std::uint64_t inode) {
    auto writes = Writes::prepare(db);
    if (!writes) return std::unexpected(writes.error());
    return Writer{std::move(db), std::move(*writes), std::move(path), inode};
  }

  Error rollback(Error err) {
    (void)db.exec("ROLLBACK");
    return err;
  }

  Error setState(std::string_view key, std::string_view value) {
    return runToEnd(writes.setState.reset().bind(1, key).bind(2, value));
  }

  // The index as it is on disk is still the one open here: not deleted, not replaced.
  Error stillOurs() const {
    if (inodeOf(path) != inode) return Error(path + " was removed");
    return Error();
  }

  // Puts title's page, with the titles it links to, into the index as it is, or takes the page
  // out when it has none.
  Error write(const std::string& title, std::optional<PageText> page,
              const std::vector<std::string>& links) {
    Writes& w = writes;
    std::optional<std::int64_t> oldId;
    if (w.findId.reset().bind(1, title).step()) oldId = w.findId.number(0);
    if (Error err = w.findId.error()) return err;
    if (oldId) {
      if (Error err = runToEnd(w.deleteText.reset().bind(1, *oldId))) return err;
    }
    if (Error err = runToEnd(w.deleteLinks.reset().bind(1, title))) return err;
    if (!page) {
      if (!oldId) return Error();
      return runToEnd(w.deletePage.reset().bind(1, *oldId));
    }
    Statement& upsert = w.upsertPage.reset()
                            .bind(1, title)
                            .bind(2, static_cast<std::int64_t>(page->entry.bytes))
                            .bind(3, nanoseconds(page->entry.time));
    std::int64_t id = upsert.step() ? upsert.number(0) : 0;
    if (Error err = runToEnd(upsert)) return err;
    for (const std::string& target : links) {
      if (Error err = runToEnd(w.insertLink.reset().bind(1, target).bind(2, title))) return err;
    }
    return runToEnd(w.insertText.reset().bind(1, id).bind(2, title).bind(
        3, indexedText(std::move(page->text))));
  }
};

}  // namespace

// The index's state in this process: the writing connection, the link table and how far both
// have followed the change log.
class IndexState {
 public:
  IndexState(const Site& site, asio::thread_pool& pool)
      : site_(site),
        pool_(pool),
        indexDir_(folderName(site.indexDir())),
        indexPath_(site.indexFile()) {}

  bool ready() const { return ready_; }

  // Opens the index as it is on disk, or builds it anew; then catches up. On the pool.
  void prepare() {
    std::lock_guard lock(writing_);
    auto opened = openExisting();
    if (!opened) opened = buildUnlessBuilt();
    if (!opened) return logFailure(opened.error());
    writer_ = std::move(*opened);
    openInode_ = writer_->inode;
    ++generation_;
    {
      std::lock_guard caughtUp(caughtUp_);
      caughtUpAt_.reset();  // copied_ is the opened index's position now
    }
    Error err = catchUpLocked(*writer_);
    if (err.ok()) err = reindexLocked(*writer_, staleTitles());
    if (err) return logFailure(err);
    ready_ = true;
    lastFailure_.clear();
  }

  // Logs why the index can't be used, once for each new reason: it is tried again and again.
  // Without data/ the site has no pages to index, and the page store says so where it matters.
  void logFailure(const Error& err) {
    if (!platform::pathExists(folderName(site_.dataDir())) || err.text() == lastFailure_) return;
    lastFailure_ = err.text();
    platform::log::print("index: " + err.text());
  }

  // A look-up found the index unusable: open it again in the background, or build it again
  // when the file is damaged.
  void broken(const Error& why, bool damaged = false) {
    if (damaged) damagedInode_ = inodeOf(indexPath_).value_or(0);
    if (ready_.exchange(false)) platform::log::print("index: " + why.text());
    schedulePrepare();
  }

  void schedulePrepare() {
    if (preparing_.exchange(true)) return;
    asio::post(pool_, [this] {
      prepare();
      preparing_ = false;
    });
  }

  // Applies the changes logged since they were last applied.
  Error catchUp(bool wait) {
    std::unique_lock lock(writing_, std::defer_lock);
    if (wait)
      lock.lock();
    else if (!lock.try_lock())
      return Error();  // whoever holds it catches up
    if (!writer_) return Error("index not open");
    return catchUpLocked(*writer_);
  }

  // Re-indexes every page file whose size or modification time differs from what the index
  // took in, and drops the pages whose file is gone. Compares before it takes the lock, so that
  // look-ups wait only while the pages that changed are written.
  Error findHandEdits() {
    std::vector<std::string> stale = staleTitles();
    std::lock_guard lock(writing_);
    if (!writer_) return Error("index not open");
    if (Error err = writer_->stillOurs()) return err;
    return reindexLocked(*writer_, stale);
  }

  // A connection for look-ups on this thread, opened anew after every build.
  Result<Database*> reader() {
    thread_local std::optional<Database> db;
    thread_local std::uint64_t openedGeneration = 0;
    std::uint64_t now = generation_;
    if (!db || openedGeneration != now) {
      db.reset();
      auto opened = Database::connect(indexPath_, false);
      if (!opened) return std::unexpected(opened.error());
      if (Error err = opened->exec("PRAGMA query_only = 1")) return std::unexpected(err);
      db = std::move(*opened);
      openedGeneration = now;
    }
    return &*db;
  }

  // The pages that link to title, as of the last catch-up.
  std::vector<std::string> linking(const std::string& title) const { return links_.linking(title); }

  // True when a change was logged since the last catch-up. One stat, no query.
  bool behind() const { return !caughtUpAt(ChangeLogStamp(site_)); }

  // True when the index on disk is the one open here and holds every change logged: a look-up
  // need not wait for the writing connection. Two stats, no lock held while they are made.
  bool upToDate() const {
    std::uint64_t open = openInode_;
    return open != 0 && !behind() && inodeOf(indexPath_) == open;
  }

 private:
  static Error configure(Database& db) {
    return db.exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL");
  }

  Result<Writer> openExisting() {
    auto inode = inodeOf(indexPath_);
    if (!inode) return std::unexpected(Error("missing"));
    // The engine's own tables are damaged in ways the checks below don't see.
    if (*inode == damagedInode_) return std::unexpected(Error("damaged"));
    auto db = Database::connect(indexPath_, false);
    if (!db) return std::unexpected(db.error());
    if (Error err = configure(*db)) return std::unexpected(err);
    auto check = firstText(db->prepare("PRAGMA quick_check"));
    if (!check) return std::unexpected(check.error());
    if (*check != "ok") return std::unexpected(Error("quick_check: " + *check));
    auto complete = firstText(db->prepare("SELECT value FROM state WHERE key = 'complete'"));
    if (!complete) return std::unexpected(complete.error());
    auto version = firstText(db->prepare("SELECT value FROM state WHERE key = 'version'"));
    if (!version) return std::unexpected(version.error());
    if (*version != schemaVersion && !version->empty())
      return std::unexpected(Error("another version's index"));
    if (*complete != "1") return std::unexpected(Error("incomplete"));
    auto writer = Writer::make(std::move(*db), indexPath_, *inode);
    if (!writer) return writer;
    if (Error err = copyLinks(writer->db)) return std::unexpected(err);
    return writer;
  }

  // Takes the pages and links that db holds, and the log position they are current with, into
  // this process's table.
  Error copyLinks(Database& db) {
    if (Error err = db.exec("BEGIN")) return err;
    std::unordered_map<std::string, LinkingPage> pages;
    auto rows = db.prepare("SELECT title, bytes, time FROM pages");
    if (!rows) return endRead(db, rows.error());
    while (rows->step())
      pages[rows->text(0)] = {
          static_cast<std::uint64_t>(rows->number(1)), timeOf(rows->number(2)), {}};
    if (Error err = rows->error()) return endRead(db, err);
    auto links = db.prepare("SELECT source, target FROM links");
    if (!links) return endRead(db, links.error());
    while (links->step()) {
      auto source = pages.find(links->text(0));
      if (source != pages.end()) source->second.links.push_back(links->text(1));
    }
    if (Error err = links->error()) return endRead(db, err);
    auto position = firstText(db.prepare("SELECT value FROM state WHERE key = 'position'"));
    if (!position) return endRead(db, position.error());
    if (Error err = db.exec("COMMIT")) return err;
    links_.replace(std::move(pages));
    copied_ = *position;
    return Error();
  }

  static Error endRead(Database& db, Error err) {
    (void)db.exec("ROLLBACK");
    return err;
  }

  void close() {
    writer_.reset();
    openInode_ = 0;
    ++generation_;
  }

  // Builds the index, unless another process has built it meanwhile. One process builds at a
  // time: another one waits for it here, reading data/ for its look-ups, and then opens the index
  // that one built. A process killed while it builds holds the lock no longer, and the one that
  // takes it next finds the index incomplete and builds it again.
  Result<Writer> buildUnlessBuilt() {
    static_cast<void>(platform::makeFolder(indexDir_));
    auto building = platform::FileLock::acquire(site_.indexBuildLock(), 0);
    if (!building) return std::unexpected(building.error());
    auto opened = openExisting();
    if (opened) return opened;
    // A missing index is built without a word; a damaged one is worth a line.
    bool damaged = inodeOf(indexPath_).has_value();
    if (damaged)
      platform::log::print("index: rebuilding " + indexPath_ + ": " + opened.error().text());
    return build(damaged);
  }

  // Builds the index from the page files, in a file of its own name that replaces any other.
  Result<Writer> build(bool logged) {
    ready_ = false;
    close();
    links_.replace({});
    const std::string& path = indexPath_;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
      static_cast<void>(platform::removeFile(path + suffix));
    damagedInode_ = 0;  // gone, and its number may well be the new file's
    static_cast<void>(platform::makeFolder(indexDir_));
    auto db = Database::connect(path, true);
    if (!db) return std::unexpected(db.error());
    // Holds the pages' text, as private as they are.
    static_cast<void>(platform::setMode(path, 0600));
    if (Error err = configure(*db)) return std::unexpected(err);
    if (Error err = db->exec(schema)) return std::unexpected(err);
    auto inode = inodeOf(indexPath_);
    if (!inode) return std::unexpected(Error("stat " + path + ": gone while it was built"));
    auto writer = Writer::make(std::move(*db), indexPath_, *inode);
    if (!writer) return writer;
    if (Error err = fill(*writer, logged)) return std::unexpected(err);
    return writer;
  }

  // Indexes every page file into w, a new index.
  Error fill(Writer& w, bool logged) {
    // Changes logged from here on are applied after the pages read below; applying one twice
    // does no harm.
    auto start = ChangesSince(site_, "");
    std::string position = start ? start.value().position : std::string();
    auto startTime = std::chrono::steady_clock::now();
    auto pages = ListPageFiles(site_);
    if (!pages) return pages.error();
    for (std::size_t i = 0; i < pages->size(); i += pagesPerBuildTransaction) {
      if (Error err = w.db.exec("BEGIN")) return err;
      for (std::size_t j = i; j < std::min(pages->size(), i + pagesPerBuildTransaction); ++j) {
        if (Error err = indexPage(w, (*pages)[j].title)) return w.rollback(err);
      }
      if (Error err = w.db.exec("COMMIT")) return err;
    }
    if (Error err = w.db.exec("BEGIN")) return err;
    if (Error err = w.setState("position", position)) return w.rollback(err);
    if (Error err = w.setState("version", schemaVersion)) return w.rollback(err);
    if (Error err = w.setState("complete", "1")) return w.rollback(err);
    if (Error err = w.db.exec("COMMIT")) return err;
    copied_ = position;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - startTime)
                  .count();
    if (logged)
      platform::log::print("index: " + std::to_string(pages->size()) + " pages indexed in " +
                           std::to_string(ms) + " ms");
    return Error();
  }

  // Applies the changes logged since the last catch-up: to the index from the position it
  // holds (another process may have applied some already), to this process's table from the
  // position it holds.
  Error catchUpLocked(Writer& w) {
    if (Error err = w.stillOurs()) return err;
    // Taken before the log is read: a change logged meanwhile makes the next stamp differ.
    platform::FileStamp stamp = ChangeLogStamp(site_);
    if (caughtUpAt(stamp)) return Error();
    auto fresh = changesSince(site_, copied_);
    if (!fresh) return fresh.error();
    if (!fresh->changes.empty()) {
      if (Error err = w.db.exec("BEGIN IMMEDIATE")) return err;
      auto position = firstText(w.db.prepare("SELECT value FROM state WHERE key = 'position'"));
      if (!position) return w.rollback(position.error());
      auto batch = *position == copied_ ? fresh : changesSince(site_, *position);
      if (!batch) return w.rollback(batch.error());
      std::set<std::string> indexed = titlesOf(batch->changes);
      for (const std::string& title : indexed) {
        if (Error err = indexPage(w, title)) return w.rollback(err);
      }
      if (Error err = w.setState("position", batch->position)) return w.rollback(err);
      if (Error err = w.db.exec("COMMIT")) return w.rollback(err);
      // The pages another process has indexed already are new to this process's table alone.
      for (const std::string& title : titlesOf(fresh->changes)) {
        if (indexed.contains(title)) continue;
        auto page = readPage(site_, title);
        if (!page) return page.error();
        links_.set(title, linkingPage(*page));
      }
    }
    copied_ = fresh->position;
    std::lock_guard lock(caughtUp_);
    caughtUpAt_ = stamp;
    return Error();
  }

  bool caughtUpAt(const platform::FileStamp& stamp) const {
    std::lock_guard lock(caughtUp_);
    return caughtUpAt_ == stamp;
  }

  // The titles whose page file differs from what the index took in, or that it holds without
  // a file.
  std::vector<std::string> staleTitles() const {
    auto files = ListPageFiles(site_);
    return files ? links_.staleTitles(*files) : std::vector<std::string>();
  }

  Error reindexLocked(Writer& w, const std::vector<std::string>& titles) {
    if (titles.empty()) return Error();
    if (Error err = w.db.exec("BEGIN IMMEDIATE")) return err;
    for (const std::string& title : titles) {
      if (Error err = indexPage(w, title)) return w.rollback(err);
    }
    return w.db.exec("COMMIT");
  }

  // Puts title's page file as it is now into the index and this process's table, or takes the
  // page out of both when it has no file. A failure leaves the table ahead of the index, which
  // is harmless: the caller gives the index up, and it is opened anew.
  Error indexPage(Writer& w, const std::string& title) {
    auto page = readPage(site_, title);
    if (!page) return page.error();
    std::optional<LinkingPage> linking = linkingPage(*page);
    static const std::vector<std::string> none;
    if (Error err = w.write(title, std::move(*page), linking ? linking->links : none)) return err;
    links_.set(title, std::move(linking));
    return Error();
  }

  const Site& site_;
  asio::thread_pool& pool_;
  const std::string indexDir_;
  const std::string indexPath_;
  std::mutex writing_;  // the writing connection and everything below but links_
  std::optional<Writer> writer_;
  std::string copied_;  // the log position up to which links_ holds every change
  std::string lastFailure_;
  LinkTable links_;
  mutable std::mutex caughtUp_;
  std::optional<platform::FileStamp> caughtUpAt_;  // the log's stamp at the last catch-up
  std::atomic<bool> ready_ = false;
  std::atomic<bool> preparing_ = false;
  std::atomic<std::uint64_t> generation_ = 0;    // counts the writer's openings
  std::atomic<std::uint64_t> openInode_ = 0;     // the writer's file; 0 while none is open
  std::atomic<std::uint64_t> damagedInode_ = 0;  // a file a look-up found damaged
};

PageIndex::PageIndex(const Site& site, asio::thread_pool& pool)
    : site_(site), pool_(pool), state_(std::make_unique<IndexState>(site, pool)) {}

PageIndex::~PageIndex() = default;

void PageIndex::start(std::chrono::seconds handEditInterval) {
  state_->schedulePrepare();
  handEdits_ = std::make_unique<asio::steady_timer>(pool_);
  watchForHandEdits(handEditInterval);
}

void PageIndex::stop() { handEdits_.reset(); }

void PageIndex::watchForHandEdits(std::chrono::seconds every) {
  handEdits_->expires_after(every);
  handEdits_->async_wait([this, every](const boost::system::error_code& ec) {
    if (ec) return;
    if (!state_->ready()) {
      state_->schedulePrepare();
    } else if (Error err = state_->findHandEdits()) {
      state_->broken(err);
    }
    watchForHandEdits(every);
  });
}

Database* PageIndex::current() {
  if (!state_->ready()) return nullptr;
  if (!state_->upToDate()) {
    if (Error err = state_->catchUp(true)) {
      state_->broken(err);
      return nullptr;
    }
  }
  auto db = state_->reader();
  if (!db) {
    state_->broken(db.error());
    return nullptr;
  }
  return *db;
}

bool PageIndex::ready() const { return state_->ready(); }

// Starts one catch-up on the pool unless one is already waiting there: it reads the whole log
// from where the index stands, so saves and views arriving meanwhile need no job of their own.
void PageIndex::afterSave() {
  if (catchUpWaiting_.exchange(true)) return;
  asio::post(pool_, [this] {
    catchUpWaiting_ = false;
    if (!state_->ready()) return;
    if (Error err = state_->catchUp(false)) state_->broken(err);
  });
}

Result<std::vector<PageEntry>> PageIndex::ListPages() {
  if (Database* db = current()) {
    auto rows =
        db->prepare("SELECT title, bytes, time FROM pages ORDER BY title COLLATE NOCASE, title");
    if (rows) {
      std::vector<PageEntry> pages;
      while (rows->step())
        pages.push_back(
            {rows->text(0), static_cast<std::uint64_t>(rows->number(1)), timeOf(rows->number(2))});
      if (rows->error().ok()) return pages;
      state_->broken(rows->error(), db->damaged());
    } else {
      state_->broken(rows.error(), db->damaged());
    }
  }
  auto pages = ListPageFiles(site_);
  if (pages) SortByTitle(*pages);
  return pages;
}

Task<Result<std::vector<PageEntry>>> PageIndex::ListPagesAsync() {
  co_return co_await platform::runBlocking(pool_, [this] { return ListPages(); });
}

Result<std::vector<SearchResult>> PageIndex::SearchPages(std::string_view q) {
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
      state_->broken(rows->error(), db->damaged());
    } else {
      state_->broken(rows.error(), db->damaged());
    }
  }
  return ScanPageFiles(site_, terms);
}

Task<Result<std::vector<SearchResult>>> PageIndex::SearchPagesAsync(std::string q) {
  co_return co_await platform::runBlocking(pool_, [&] { return SearchPages(q); });
}

std::vector<std::string> PageIndex::Backlinks(const std::string& title) {
  if (!state_->ready()) return {};
  if (state_->behind()) afterSave();
  return state_->linking(title);
}

}  // namespace model
