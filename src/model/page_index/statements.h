// The index's schema and the statements that read and write it. Its callers hold the
// transactions.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/page_list.h"
#include "model/search.h"
#include "model/site.h"
#include "platform/error.h"
#include "platform/sqlite/sqlite.h"

namespace model::page_index {

inline constexpr std::string_view schemaVersion = "4";

// A page file as the index takes it in.
struct PageText {
  PageEntry entry;
  std::string text;  // its first maxIndexedBytes
};

// Text indexed of each page: the engine keeps several copies of what it indexes while it does,
// and a page of many megabytes would cost a save's worth of memory many times over.
inline constexpr std::size_t maxIndexedBytes = 256 << 10;

// Makes a connection to the index write as the index needs: a write-ahead log, synced at
// checkpoints.
platform::Error Configure(platform::sqlite::Database& db);

// Creates the tables in a new, empty index.
platform::Error CreateSchema(platform::sqlite::Database& db);

// The text of the first column of the statement's first row; empty when it has none.
platform::Result<std::string> FirstText(platform::Result<platform::sqlite::Statement> stmt);

// The value of key in the index's state (position, version, complete); empty when unset.
platform::Result<std::string> StateValue(platform::sqlite::Database& db, std::string_view key);

// Every page in the index, sorted by title as the page list sorts.
platform::Result<std::vector<PageEntry>> SelectPages(platform::sqlite::Database& db);

// The pages matching terms, best first, at most maxSearchResults.
platform::Result<std::vector<SearchResult>> SelectMatches(platform::sqlite::Database& db,
                                                          const std::vector<SearchTerm>& terms);

// The count of the changes the index took in since it was built, which every transaction that
// changes its pages adds to; empty before the first.
platform::Result<std::string> ChangeCount(platform::sqlite::Database& db);

// The titles of the pages that link to title, sorted as the page list sorts.
platform::Result<std::vector<std::string>> SelectLinking(platform::sqlite::Database& db,
                                                         const std::string& title);

// The statements that change the index, prepared once per connection.
struct Writes {
  platform::sqlite::Statement findId, upsertPage, deleteText, insertText, deletePage, deleteLinks,
      insertLink, setState, countChange;

  static platform::Result<Writes> prepare(platform::sqlite::Database& db);
};

// The connection that writes the index, its statements and the file it has open.
struct Writer {
  platform::sqlite::Database db;
  Writes writes;
  const Site* site = nullptr;  // whose index it is
  std::uint64_t inode = 0;

  static platform::Result<Writer> make(platform::sqlite::Database db, const Site& site,
                                       std::uint64_t inode);

  // Rolls back the open transaction, and returns err.
  platform::Error rollback(platform::Error err);

  platform::Error setState(std::string_view key, std::string_view value);

  // Counts one more change to the pages in the open transaction: what IndexVersion reads.
  platform::Error countChange();

  // The index as it is on disk is still the one open here: not deleted, not replaced.
  platform::Error stillOurs() const;

  // Puts title's page, with the titles it links to, into the index as it is, or takes the page
  // out when it has none.
  platform::Error write(const std::string& title, std::optional<PageText> page,
                        const std::vector<std::string>& links);
};

}  // namespace model::page_index
