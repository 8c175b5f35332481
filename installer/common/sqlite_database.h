// SqliteDatabase: the one way the installer's local stores open their file: the folder is
// created, the table made sure of, the write-ahead journal with full synchronous writes turned
// on. A connection whose open failed stays without a database (db() is null) for the object's
// life. One object is used by one thread at a time; several objects, also in other processes,
// may share a file: a write waits for a lock held elsewhere up to the busy time-out.
#pragma once

#include <SQLiteCpp/Database.h>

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

 private:
  std::shared_ptr<SQLite::Database> db_;
};
