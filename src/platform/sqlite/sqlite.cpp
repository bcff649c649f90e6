/*
 * Opens SQLite connections, runs SQL on them and turns result codes into Error values that name
 * the database's path. Statements come from a connection, either owned by the caller or kept in it
 * by their SQL text. A statement holds its first failure from bind until reset, so a caller can
 * chain binds, step to the end and check error() once.
 */
#include "platform/sqlite/sqlite.h"

#include <sys/types.h>

namespace platform::sqlite {

Statement& Statement::reset() {
  // The code returned here only repeats the last step's failure. The reset must come before new
  // binds, which SQLite refuses on a statement still in mid-run.
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
  error_ = Error();
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so text may go once this returns.
  if (sqlite3_bind_text(stmt_.get(), index, text.data(), static_cast<int>(text.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK &&
      error_.ok())
    error_ = Error("sqlite " + path_ + ": " + sqlite3_errmsg(sqlite3_db_handle(stmt_.get())));
  return *this;
}

Statement& Statement::bind(int index, std::int64_t number) {
  if (sqlite3_bind_int64(stmt_.get(), index, number) != SQLITE_OK && error_.ok())
    error_ = Error("sqlite " + path_ + ": " + sqlite3_errmsg(sqlite3_db_handle(stmt_.get())));
  return *this;
}

bool Statement::step() {
  // After a failed bind the statement must not run with a parameter missing.
  if (!error_.ok()) return false;
  int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE)
    error_ = Error("sqlite " + path_ + ": " + sqlite3_errmsg(sqlite3_db_handle(stmt_.get())));
  return false;
}

std::string Statement::text(int column) const {
  const auto* bytes = sqlite3_column_blob(stmt_.get(), column);
  int size = sqlite3_column_bytes(stmt_.get(), column);
  // NULL and a zero-length value both read as an empty string.
  if (!bytes) return {};
  return std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(size));
}

std::int64_t Statement::number(int column) const {
  return sqlite3_column_int64(stmt_.get(), column);
}

namespace {

int keepOwner(int, uid_t, gid_t) { return 0; }

// Run as root, SQLite gives the files it makes beside a database the database's owner with
// fchown, which a service's system call filter may refuse. The files it opens here are all made
// by this process, whose owner they already have.
void keepOwnersOfNewFiles() {
  [[maybe_unused]] static const bool set = [] {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    // Only VFS version 3 and later has xSetSystemCall.
    return vfs && vfs->iVersion >= 3 && vfs->xSetSystemCall &&
           vfs->xSetSystemCall(vfs, "fchown", reinterpret_cast<sqlite3_syscall_ptr>(keepOwner)) ==
               SQLITE_OK;
  }();
}

}  // namespace

Result<Database> Database::connect(const std::string& path, bool create, int busyMilliseconds) {
  keepOwnersOfNewFiles();
  sqlite3* db = nullptr;
  // NOMUTEX leaves out the connection's lock, so two threads must not use it or its statements at
  // once.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  // Takes ownership before the check: a failed open usually still yields a handle, which holds the
  // message and must be closed.
  Database opened(db, path);
  if (rc != SQLITE_OK) return std::unexpected(opened.failure());
  sqlite3_busy_timeout(db, busyMilliseconds);
  return opened;
}

Error Database::exec(std::string_view sql) {
  // sqlite3_exec needs a terminating NUL, which a view may lack.
  std::string text(sql);
  if (sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    return failure();
  return Error();
}

Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
      SQLITE_OK)
    return std::unexpected(failure());
  return Statement(stmt, path_);
}

Result<Statement*> Database::prepareKept(std::string_view sql) {
  // Callers with the same sql share one statement, so a second call ends the first one's run.
  if (auto found = kept_.find(sql); found != kept_.end()) return &found->second.reset();
  auto prepared = prepare(sql);
  if (!prepared) return std::unexpected(prepared.error());
  return &kept_.emplace(std::string(sql), std::move(*prepared)).first->second;
}

bool Database::damaged() const {
  int code = sqlite3_errcode(db_.get());
  return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

Error Database::failure() const {
  const char* why = db_ ? sqlite3_errmsg(db_.get()) : "out of memory";
  return Error("sqlite " + path_ + ": " + why);
}

}  // namespace platform::sqlite
