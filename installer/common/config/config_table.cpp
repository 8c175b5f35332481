/*
 * Keeps one row per key and applies the cipher at the edges only: Set enciphers json_data on its
 * way into the table, and ReadRow deciphers it on the way out when the row's encrypt column says
 * so. The value column is stored plain in either case.
 */
#include "common/config/config_table.h"

#include <SQLiteCpp/Statement.h>

#include <exception>

#include "common/config/xxtea.h"

namespace config_table {
namespace {

// ReadRow fetches columns by position from a `SELECT *`, id being 0 and json_data 4, so the column
// order here must not change. The unique key is what lets REPLACE find the earlier row.
constexpr char kTableSql[] =
    "CREATE TABLE IF NOT EXISTS configs(id INTEGER PRIMARY KEY AUTOINCREMENT,key varchar(256) unique,value TEXT,"
    "encrypt int,json_data TEXT)";

}  // namespace

ConfigTable::ConfigTable(const std::wstring& path, std::string device_id) : device_id_(std::move(device_id)) {
  Open(path, kTableSql);
}

// REPLACE drops the old row and inserts a new one, so no earlier field survives and the id
// changes.
bool ConfigTable::Set(const ConfigRow& row) {
  return Execute("REPLACE INTO configs (key,value,encrypt,json_data) VALUES (?,?,?,?)", row.key, row.value,
                 row.encrypt ? 1 : 0, row.encrypt ? XxteaEncryptToBase64(device_id_, row.json_data) : row.json_data);
}

std::optional<ConfigRow> ConfigTable::Get(const std::string& key) {
  if (!db() || key.empty()) return std::nullopt;
  try {
    SQLite::Statement statement(*db(), "SELECT * FROM configs where key=?");
    statement.bind(1, key);
    if (!statement.executeStep()) return std::nullopt;
    return ReadRow(statement);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void ConfigTable::Remove(const std::string& key) {
  if (!key.empty()) Execute("DELETE FROM configs where key=?", key);
}

ConfigRow ConfigTable::ReadRow(SQLite::Statement& statement) {
  ConfigRow row;
  row.key = statement.getColumn(1).getString();
  row.value = statement.getColumn(2).getString();
  row.encrypt = statement.getColumn(3).getInt() != 0;
  row.json_data = statement.getColumn(4).getString();
  if (row.encrypt) row.json_data = XxteaDecryptFromBase64(device_id_, row.json_data);
  return row;
}

}  // namespace config_table
