/*
 * Keeps the page index in SQLite: page entries, searchable text, links between titles and a few
 * state values. Reads prepare a statement, step it and then ask it for an error, as a missing row
 * and a failure look alike until then. Changes go through Writer, whose prepared statements are
 * reset and bound anew for each use. Writer::write replaces what is held about one title in
 * several statements and opens no transaction, so its caller must hold one for the change to apply
 * whole.
 */
#include "model/page_index/statements.h"

#include <chrono>

#include "model/page_index/files.h"
#include "model/search_query.h"
#include "platform/markdown/markdown.h"

namespace model::page_index {

using platform::Error;
using platform::Result;
using platform::sqlite::Database;
using platform::sqlite::Statement;

namespace {

// The rowid of texts is the id in pages, which is how a match finds its page. The index
// pages_in_order holds the columns SelectPages reads, in the order it sorts by, so the list needs
// neither a sort nor the table. The key of links serves lookups by target, and links_by_source the
// deletion of a page's links.
constexpr std::string_view schema = R"(
CREATE TABLE state(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE pages(id INTEGER PRIMARY KEY, title TEXT UNIQUE NOT NULL, bytes INTEGER NOT NULL,
                   time INTEGER NOT NULL);
CREATE INDEX pages_in_order ON pages(title COLLATE NOCASE, title, bytes, time);
CREATE VIRTUAL TABLE texts USING fts5(title, body, tokenize = 'unicode61 remove_diacritics 2');
CREATE TABLE links(target TEXT NOT NULL, source TEXT NOT NULL, PRIMARY KEY(target, source))
  WITHOUT ROWID;
CREATE INDEX links_by_source ON links(source);
)";

std::int64_t nanoseconds(Time t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

Time timeOf(std::int64_t ns) {
  return Time(std::chrono::duration_cast<Time::duration>(std::chrono::nanoseconds(ns)));
}

// The page of a row whose first three columns are a page's title, bytes and time.
PageEntry entryOf(const Statement& row) {
  return {row.text(0), static_cast<std::uint64_t>(row.number(1)), timeOf(row.number(2))};
}

// The text as the index keeps it: without its Markdown marks, so that snippets read as text,
// and the bytes that mark matches in a snippet become spaces.
std::string indexedText(std::string_view page) {
  std::string text = platform::markdown::plainText(page);
  for (char& c : text)
    if (c == matchStart || c == matchEnd) c = ' ';
  return text;
}

// Stepping ends both after the last row and on failure, so only the error tells them apart.
Error runToEnd(Statement& s) {
  while (s.step()) {
  }
  return s.error();
}

}  // namespace

Error Configure(Database& db) {
  return db.exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL");
}

Error CreateSchema(Database& db) { return db.exec(schema); }

Result<std::string> FirstText(Result<Statement> stmt) {
  if (!stmt) return std::unexpected(stmt.error());
  std::string value = stmt->step() ? stmt->text(0) : std::string();
  if (Error err = stmt->error()) return std::unexpected(err);
  return value;
}

Result<std::string> StateValue(Database& db, std::string_view key) {
  auto stmt = db.prepare("SELECT value FROM state WHERE key = ?1");
  // A failed prepare is left unbound and passed on, and FirstText returns its error.
  if (stmt) stmt->bind(1, key);
  return FirstText(std::move(stmt));
}

Result<std::vector<PageEntry>> SelectPages(Database& db) {
  auto rows =
      db.prepare("SELECT title, bytes, time FROM pages ORDER BY title COLLATE NOCASE, title");
  if (!rows) return std::unexpected(rows.error());
  std::vector<PageEntry> pages;
  while (rows->step()) pages.push_back(entryOf(*rows));
  if (Error err = rows->error()) return std::unexpected(err);
  return pages;
}

Result<std::vector<SearchResult>> SelectMatches(Database& db,
                                                const std::vector<SearchTerm>& terms) {
  // Column 1 of texts is the body, so snippets are not cut from the title; each holds at most 24
  // tokens. In FTS5 a better match has a lower rank, so ascending order puts the best first.
  auto rows = db.prepare(
      "SELECT p.title, p.bytes, p.time, snippet(texts, 1, char(1), char(2), '…', 24) "
      "FROM texts JOIN pages p ON p.id = texts.rowid WHERE texts MATCH ?1 ORDER BY rank "
      "LIMIT ?2");
  if (!rows) return std::unexpected(rows.error());
  rows->bind(1, MatchExpression(terms)).bind(2, static_cast<std::int64_t>(maxSearchResults));
  std::vector<SearchResult> results;
  while (rows->step()) results.push_back({entryOf(*rows), SplitSnippet(rows->text(3))});
  if (Error err = rows->error()) return std::unexpected(err);
  return results;
}

Result<std::string> ChangeCount(Database& db) {
  // Asked before every search and page list: prepared once per connection.
  auto row = db.prepareKept("SELECT value FROM state WHERE key = 'changes'");
  if (!row) return std::unexpected(row.error());
  Statement& select = **row;
  std::string count = select.step() ? select.text(0) : std::string();
  // The error is taken before the reset, and the reset comes before both returns: a kept statement
  // left on its row would hold its read open.
  Error err = select.error();
  select.reset();
  if (err) return std::unexpected(err);
  return count;
}

Result<std::vector<std::string>> SelectLinking(Database& db, const std::string& title) {
  // Asked on every view: prepared once per connection.
  auto rows = db.prepareKept(
      "SELECT source FROM links WHERE target = ?1 ORDER BY source COLLATE NOCASE, source");
  if (!rows) return std::unexpected(rows.error());
  Statement& select = **rows;
  select.bind(1, title);
  std::vector<std::string> sources;
  while (select.step()) sources.push_back(select.text(0));
  Error err = select.error();
  select.reset();  // lets go of the read the statement holds until it runs again
  if (err) return std::unexpected(err);
  return sources;
}

Result<Writes> Writes::prepare(Database& db) {
  std::vector<Statement> s;
  // The order must match the members of Writes, which are filled by position. The upsert updates a
  // known title in place and keeps its id, where a replace would give the row a new one and part
  // it from its text. The count is stored as text: the first change puts in '1', and the next
  // makes it '2'.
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
           "INSERT INTO state(key, value) VALUES('changes', 1) ON CONFLICT(key) DO UPDATE SET "
           "value = value + 1",
       }) {
    auto stmt = db.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    s.push_back(std::move(*stmt));
  }
  return Writes{std::move(s[0]), std::move(s[1]), std::move(s[2]), std::move(s[3]), std::move(s[4]),
                std::move(s[5]), std::move(s[6]), std::move(s[7]), std::move(s[8])};
}

Result<Writer> Writer::make(Database db, const Site& site, std::uint64_t inode) {
  auto writes = Writes::prepare(db);
  if (!writes) return std::unexpected(writes.error());
  // Only a pointer to site is kept, so site must outlive the Writer.
  return Writer{std::move(db), std::move(*writes), &site, inode};
}

// A failure of the rollback itself is dropped, so that the caller gets the error that led to it.
Error Writer::rollback(Error err) {
  (void)db.exec("ROLLBACK");
  return err;
}

Error Writer::setState(std::string_view key, std::string_view value) {
  return runToEnd(writes.setState.reset().bind(1, key).bind(2, value));
}

Error Writer::countChange() { return runToEnd(writes.countChange.reset()); }

Error Writer::stillOurs() const {
  // On Unix a deleted file stays writable through an open connection, so without this check
  // changes could go into a file that nobody else can open.
  if (IndexInode(*site) != inode) return Error(site->indexFile() + " was removed");
  return Error();
}

Error Writer::write(const std::string& title, std::optional<PageText> page,
                    const std::vector<std::string>& links) {
  Writes& w = writes;
  std::optional<std::int64_t> oldId;
  if (w.findId.reset().bind(1, title).step()) oldId = w.findId.number(0);
  if (Error err = w.findId.error()) return err;
  if (oldId) {
    if (Error err = runToEnd(w.deleteText.reset().bind(1, *oldId))) return err;
  }
  // Links are keyed by title, not id, so they are cleared even when pages has no row for the
  // title.
  if (Error err = runToEnd(w.deleteLinks.reset().bind(1, title))) return err;
  if (!page) {
    if (!oldId) return Error();
    return runToEnd(w.deletePage.reset().bind(1, *oldId));
  }
  Statement& upsert = w.upsertPage.reset()
                          .bind(1, title)
                          .bind(2, static_cast<std::int64_t>(page->entry.bytes))
                          .bind(3, nanoseconds(page->entry.time));
  // The id must be read before runToEnd steps past the row. For a known title with id 7, text row
  // 7 was deleted above, the upsert returns 7 again, and the new text goes in as row 7.
  std::int64_t id = upsert.step() ? upsert.number(0) : 0;
  if (Error err = runToEnd(upsert)) return err;
  for (const std::string& target : links) {
    if (Error err = runToEnd(w.insertLink.reset().bind(1, target).bind(2, title))) return err;
  }
  return runToEnd(w.insertText.reset().bind(1, id).bind(2, title).bind(3, indexedText(page->text)));
}

}  // namespace model::page_index
