#include "impl/install_state_table.h"

#include <SQLiteCpp/Statement.h>

#include <exception>

#include "common/multi_inst.h"

namespace {

constexpr char kTableSql[] =
    "CREATE TABLE IF NOT EXISTS install_states(id INTEGER PRIMARY KEY AUTOINCREMENT,package_name varchar(256) "
    "unique,install_state TEXT)";

}  // namespace

InstallStateTable::InstallStateTable() {
  Open(MultiInst::GetInstance().GetUserDataPath(UserDataDir::kDb, true) + L"\\install_states.db", kTableSql);
}

bool InstallStateTable::SetState(const InstallStatusReport& report) {
  if (!db()) return false;
  try {
    SQLite::Statement statement(*db(), "REPLACE INTO install_states (package_name,install_state) VALUES (?,?)");
    statement.bind(1, report.pkgname);
    // Texts from the configuration may hold bytes that are not UTF-8: store them replaced.
    statement.bind(2, report.ToJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    statement.exec();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}
