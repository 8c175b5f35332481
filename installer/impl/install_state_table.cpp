#include "impl/install_state_table.h"

#include "common/config/multi_inst.h"

namespace {

constexpr char kTableSql[] =
    "CREATE TABLE IF NOT EXISTS install_states(id INTEGER PRIMARY KEY AUTOINCREMENT,package_name varchar(256) "
    "unique,install_state TEXT)";

}  // namespace

InstallStateTable::InstallStateTable() {
  Open(MultiInst::GetInstance().GetUserDataPath(UserDataDir::kDb, true) + L"\\install_states.db", kTableSql);
}

bool InstallStateTable::SetState(const InstallStatusReport& report) {
  // Texts from the configuration may hold bytes that are not UTF-8: store them replaced.
  return Execute("REPLACE INTO install_states (package_name,install_state) VALUES (?,?)", report.pkgname,
                 report.ToJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}
