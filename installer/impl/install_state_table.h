// InstallStateTable: the "install_states" table of "install_states.db" in the per-user "db"
// folder, one row per package holding its last persisted InstallStatusReport as JSON. A status
// message builds one, writes one row and lets it go; the store's client library reads the file.
// One object per thread at a time. Nothing is thrown: a failed write is a false result.
#pragma once

#include "common/config/sqlite_database.h"
#include "impl/install_status_report.h"

class InstallStateTable final : public SqliteDatabase {
 public:
  InstallStateTable();

  // Replaces the package's row with the report; false when there is no database or it fails.
  bool SetState(const InstallStatusReport& report);
};
