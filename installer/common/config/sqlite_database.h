// SqliteDatabase: the one way the installer's local stores open their file: the folder is
// created, the table made sure of, the write-ahead journal with full synchronous writes turned
// on. A connection whose open failed stays without a database (db() is null) for the object's
// life. Execute runs a store's writes with the errors turned into false. One object is used by
// one thread at a time; several objects, also in other processes, may share a file: a write
// waits for a lock held elsewhere up to the busy time-out.
#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/VariadicBind.h>

#include <exception>
#include <memory>
#include <string>

class SqliteDatabase {
 public:
  static constexpr int kBusyTimeoutMs = 5000;

  SqliteDatabase() = default;
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;
  virtual ~SqliteDatabase() = default;

  // Opens or creates the database at `path` (a Windows path) and runs `table_sql` on it.
  void Open(const std::wstring& path, const char* table_sql);

 protected:
  const std::shared_ptr<SQLite::Database>& db() const { return db_; }

  // Runs one statement that returns no rows, with `values` bound to its parameters in order.
  // False when there is no database or the database reports an error.
  template <typename... Values>
  bool Execute(const char* sql, const Values&... values) {
    if (!db_) return false;
    try {
      SQLite::Statement statement(*db_, sql);
      SQLite::bind(statement, values...);
      statement.exec();
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

 private:
  std::shared_ptr<SQLite::Database> db_;
};
