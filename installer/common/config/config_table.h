// config_table::ConfigTable: a key/value store in a "configs" table whose second value column
// (json_data) can be kept enciphered with a key derived from this machine's device id, so an
// enciphered row reads back only on the machine that wrote it. Every value reaches SQLite as a
// bound parameter. Errors never leave an operation: they become false or an empty result. One
// object per thread at a time.
#pragma once

#include <optional>
#include <string>

#include "common/config/sqlite_database.h"

namespace SQLite {
class Statement;
}

namespace config_table {

struct ConfigRow {
  std::string key;
  std::string value;
  bool encrypt = false;
  std::string json_data;  // always plain in memory
};

class ConfigTable : public SqliteDatabase {
 public:
  // Opens the configs table at `path`; `device_id` (the analytics device id) keys the cipher.
  ConfigTable(const std::wstring& path, std::string device_id);

  bool Set(const ConfigRow& row);
  std::optional<ConfigRow> Get(const std::string& key);
  void Remove(const std::string& key);

 protected:
  virtual ConfigRow ReadRow(SQLite::Statement& statement);

 private:
  std::string device_id_;
};

}  // namespace config_table
