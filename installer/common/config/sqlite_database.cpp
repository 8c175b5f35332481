#include "common/config/sqlite_database.h"

#include <exception>

#include "common/base/file_helper.h"
#include "common/base/text_util.h"

void SqliteDatabase::Open(const std::wstring& path, const char* table_sql) {
  const std::wstring folder = ParentFolder(path);
  if (!folder.empty()) EnsureDirectory(folder);
  try {
    auto db = std::make_shared<SQLite::Database>(WideToUtf8(path), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                                                 kBusyTimeoutMs);
    db->exec(table_sql);
    db->exec("PRAGMA journal_mode=WAL;PRAGMA synchronous=FULL;");
    db_ = std::move(db);
  } catch (const std::exception&) {
    db_.reset();
  }
}
