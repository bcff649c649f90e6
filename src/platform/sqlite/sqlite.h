// SQLite: one database connection and its prepared statements, with failures as Error values
// ("sqlite data/.index/pages.db: database disk image is malformed").
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"

namespace platform::sqlite {

// A prepared statement: bind the parameters (numbered from 1), then step through the rows.
class Statement {
 public:
  Statement(sqlite3_stmt* stmt, std::string path) : stmt_(stmt), path_(std::move(path)) {}

  // Makes the statement ready to run again, its parameters unbound.
  Statement& reset();
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, std::int64_t number);
  // True while a row is there to read; false at the end or on a failure, which error() holds.
  bool step();
  Error error() const { return error_; }
  // The value of column (from 0) of the current row.
  std::string text(int column) const;
  std::int64_t number(int column) const;

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
  std::string path_;
  Error error_;
};

// An open database; closed when destroyed.
class Database {
 public:
  // Opens path (creating it when create is set), waiting up to busy for another process's lock.
  static Result<Database> connect(const std::string& path, bool create,
                                  int busyMilliseconds = 5000);

  // Runs one or more statements that return no rows.
  Error exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);
  // sql prepared once for this connection and kept, reset for another run: for a look-up made
  // on every request. Valid while the connection is.
  Result<Statement*> prepareKept(std::string_view sql);
  const std::string& path() const { return path_; }
  // True when the last call failed because the file is damaged: malformed, or no database.
  bool damaged() const;

 private:
  struct Close {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  Database(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  Error failure() const;
  std::unique_ptr<sqlite3, Close> db_;
  std::string path_;
  // Declared after db_, so they are finalized before it closes.
  std::map<std::string, Statement, std::less<>> kept_;
};

}  // namespace platform::sqlite
