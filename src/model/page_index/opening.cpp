/*
 * Gets a usable index in one of two ways: checking and opening the file on disk, or filling a new
 * one from the page files. Both end with a writer that owns the connection and the log position
 * from which catching up goes on. The two are tied by the state values that a build writes last:
 * opening refuses a file without them, so a build cut short is never taken for a whole index.
 */
#include "model/page_index/opening.h"

#include <algorithm>
#include <chrono>

#include "model/history_store.h"
#include "model/page_index/files.h"
#include "model/page_index/indexing.h"
#include "platform/log.h"

namespace model::page_index {

using platform::Error;
using platform::Result;
using platform::sqlite::Database;

namespace {

// Pages written per transaction while building: large enough to be fast, small enough that the
// write-ahead log stays small.
constexpr std::size_t pagesPerBuildTransaction = 1000;

// Indexes every page file into w, a new index; returns the log position it is current with.
Result<std::string> fill(Writer& w, bool logged) {
  // Changes logged from here on are applied after the pages read below; applying one twice
  // does no harm.
  auto start = ChangesSince(*w.site, "");
  // A log that can't be read doesn't stop the build; the position is then left empty.
  std::string position = start ? start.value().position : std::string();
  auto startTime = std::chrono::steady_clock::now();
  auto pages = ListPageFiles(*w.site);
  if (!pages) return std::unexpected(pages.error());
  // With 2500 pages this makes transactions of 1000, 1000 and 500. With no pages it makes none,
  // and the index is still marked complete below.
  for (std::size_t i = 0; i < pages->size(); i += pagesPerBuildTransaction) {
    if (Error err = w.db.exec("BEGIN")) return std::unexpected(err);
    for (std::size_t j = i; j < std::min(pages->size(), i + pagesPerBuildTransaction); ++j) {
      if (Error err = IndexPage(w, (*pages)[j].title)) return std::unexpected(w.rollback(err));
    }
    if (Error err = w.db.exec("COMMIT")) return std::unexpected(err);
  }
  // The three values go in together, after the last page is committed. Written any earlier,
  // "complete" could vouch for an index that lacks pages.
  if (Error err = w.db.exec("BEGIN")) return std::unexpected(err);
  if (Error err = w.setState("position", position)) return std::unexpected(w.rollback(err));
  if (Error err = w.setState("version", schemaVersion)) return std::unexpected(w.rollback(err));
  if (Error err = w.setState("complete", "1")) return std::unexpected(w.rollback(err));
  if (Error err = w.db.exec("COMMIT")) return std::unexpected(err);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  startTime)
                .count();
  if (logged)
    platform::log::print("index: " + std::to_string(pages->size()) + " pages indexed in " +
                         std::to_string(ms) + " ms");
  return position;
}

}  // namespace

Result<OpenedIndex> OpenIndex(const Site& site, std::uint64_t refused) {
  auto inode = IndexInode(site);
  if (!inode) return std::unexpected(Error("missing"));
  // Compared before connecting, so that a file already found damaged isn't opened again. A rebuilt
  // file with another inode passes.
  if (*inode == refused) return std::unexpected(Error("damaged"));
  auto db = Database::connect(site.indexFile(), false);
  if (!db) return std::unexpected(db.error());
  if (Error err = Configure(*db)) return std::unexpected(err);
  // SQLite answers with the single row "ok" when it finds nothing wrong, and otherwise with rows
  // that describe the faults, the first of which goes into the error.
  auto check = FirstText(db->prepare("PRAGMA quick_check"));
  if (!check) return std::unexpected(check.error());
  if (*check != "ok") return std::unexpected(Error("quick_check: " + *check));
  // A build killed between making the file and its tables left an index as incomplete as one
  // killed later.
  auto tables = FirstText(db->prepare("SELECT count(*) FROM sqlite_master WHERE name = 'state'"));
  if (!tables) return std::unexpected(tables.error());
  if (*tables != "1") return std::unexpected(Error("incomplete"));
  auto complete = StateValue(*db, "complete");
  if (!complete) return std::unexpected(complete.error());
  auto version = StateValue(*db, "version");
  if (!version) return std::unexpected(version.error());
  // An empty version is let through, so that an index whose build never got to its last step is
  // reported as incomplete below and not as another version's.
  if (*version != schemaVersion && !version->empty())
    return std::unexpected(Error("another version's index"));
  if (*complete != "1") return std::unexpected(Error("incomplete"));
  auto position = StateValue(*db, "position");
  if (!position) return std::unexpected(position.error());
  // The connection moves into the writer here, so everything read through db has to come first.
  auto writer = Writer::make(std::move(*db), site, *inode);
  if (!writer) return std::unexpected(writer.error());
  return OpenedIndex{std::move(*writer), std::move(*position)};
}

// Expects the caller to hold the build lock and to have removed any earlier index file. When it
// fails, what it wrote so far stays on disk without the "complete" mark.
Result<OpenedIndex> BuildIndex(const Site& site, bool logged) {
  MakeIndexFolder(site);
  auto db = Database::connect(site.indexFile(), true);
  if (!db) return std::unexpected(db.error());
  // Done before the schema and the pages are written, so that no page text is ever in a file
  // others may read.
  MakeIndexPrivate(site);
  if (Error err = Configure(*db)) return std::unexpected(err);
  if (Error err = CreateSchema(*db)) return std::unexpected(err);
  auto inode = IndexInode(site);
  if (!inode)
    return std::unexpected(Error("stat " + site.indexFile() + ": gone while it was built"));
  auto writer = Writer::make(std::move(*db), site, *inode);
  if (!writer) return std::unexpected(writer.error());
  auto position = fill(*writer, logged);
  if (!position) return std::unexpected(position.error());
  return OpenedIndex{std::move(*writer), std::move(*position)};
}

}  // namespace model::page_index
