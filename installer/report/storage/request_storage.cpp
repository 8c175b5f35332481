/*
 * Persists events as SQLite rows whose running column tells whether an upload currently holds
 * them. RecordRequest inserts a row and returns its id; DeleteRequest and the two update methods
 * later address the row by that id. LoadPendingRequests picks rows with running = 0 and marks them
 * 1 in the same transaction, and UpdateFailedRequest sets them back to 0 so that they can be
 * picked again. Init must have succeeded first, since the other methods use the connection it
 * opens. SQLite exceptions are logged and become a false or empty result.
 */
#include "report/storage/request_storage.h"

#include <windows.h>
#include <shlobj.h>

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "common/base/strict_json.h"
#include "common/base/text_util.h"
#include "report/transport/telvar_request.h"
#include "report/utils/log/log.h"
#include "report/utils/telvar_utils.h"

namespace {

constexpr int kBusyTimeoutMs = 2000;

// Whole seconds, the unit shared by last_upload_failed_time and the back-off comparison; both
// sides must stay in the same unit.
std::int64_t NowSeconds() {
  return utils::UnixTimeMs() / 1000;
}

// SQL callback behind POWER, which BackoffClause needs whether or not the linked SQLite has its
// own. It is registered for two arguments, so both values exist.
void SqlPower(sqlite3_context* context, int, sqlite3_value** values) {
  sqlite3_result_double(context, std::pow(sqlite3_value_double(values[0]), sqlite3_value_double(values[1])));
}

std::string CompactJson(const TelvarRequest::Params& params) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : params) object[key] = value;
  // Keys that are not UTF-8 are replaced rather than making the dump throw.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Accepts just an object whose values are all strings, the shape CompactJson writes. On false,
// params may already hold the entries read before the bad one, so the caller must drop the map.
bool ParseParams(const std::string& content, TelvarRequest::Params& params) {
  const auto json = strict_json::TryParse(content);
  if (!json.is_object()) return false;
  for (const auto& [key, value] : json.items()) {
    if (!value.is_string()) return false;
    params[key] = value.get<std::string>();
  }
  return true;
}

}  // namespace

RequestStorage::~RequestStorage() {
  // The mutex marks this process as the store's live user until it ends; a store dropped
  // earlier (the SDK then works from memory) gives it back.
  if (mutex_) CloseHandle(static_cast<HANDLE>(mutex_));
}

// A folder given by the caller is returned as it is and not created here. Otherwise the two levels
// under the application-data folder are created one after the other, because CreateDirectoryW
// makes just the last part of a path. Any failure gives an empty string, which DbPath turns into a
// bare file name relative to the current directory.
std::string RequestStorage::DbDir(const std::string& db_dir) {
  if (!db_dir.empty()) return db_dir;
  wchar_t app_data[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, app_data))) return {};
  std::wstring folder = app_data;
  for (const wchar_t* part : {L"\\Halvex", L"\\telvar"}) {
    folder += part;
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return {};
  }
  return WideToUtf8(folder);
}

// With folder "C:\data" and key "k1" the result is "C:\data\tc_k1_0e.db"; a trailing backslash in
// the folder is not doubled.
std::string RequestStorage::DbPath(const std::string& db_dir, const std::string& app_key) {
  std::string folder = DbDir(db_dir);
  if (!folder.empty() && folder.back() != '\\') folder += '\\';
  return folder + "tc_" + app_key + "_0e.db";
}

// The wait in seconds is the square of report_count - 2, and it must be strictly exceeded. A row
// with report_count 10 needs more than 64 seconds since its last failure, one with 12 more than
// 100.
std::string RequestStorage::BackoffClause(std::int64_t now_seconds) {
  return " ( " + std::to_string(now_seconds) +
         " - last_upload_failed_time )  >  POWER(  ( report_count - 3 + 1 ) ,  2  ) ";
}

// The table must exist before UpdateRequestState can reset rows in it, hence the order. The busy
// time-out lets a statement wait up to two seconds for another process's lock before it fails.
bool RequestStorage::Init(const std::string& db_dir, const TelvarConfig& config) {
  const std::string path = DbPath(db_dir, config.app_key);
  try {
    db_ = std::make_shared<SQLite::Database>(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, kBusyTimeoutMs);
  } catch (const std::exception& e) {
    TELVAR_LOG(3) << "db init error:" << e.what() << ", path: " << path;
    db_.reset();
    return false;
  }
  if (!CreateTableIfNotExist()) return false;
  return UpdateRequestState(config.app_key);
}

bool RequestStorage::CreateTableIfNotExist() {
  try {
    // Functions belong to the connection, not to the file, so this is repeated at each opening.
    // The result is not checked here; the SELECT POWER probe below throws if the function is
    // unusable, which makes Init fail early instead of each later load.
    sqlite3_create_function(db_->getHandle(), "POWER", 2, SQLITE_UTF8, nullptr, SqlPower, nullptr, nullptr);
    db_->exec(
        "CREATE TABLE IF NOT EXISTS telvar_events(id INTEGER PRIMARY KEY AUTOINCREMENT,event_code TEXT,priority "
        "INTEGER,report_count INTEGER,event_time BIGINT,event_content BLOB,last_upload_failed_time INTEGER,running "
        "INTEGER)");
    SQLite::Statement power(*db_, "SELECT POWER(2, 2)");
    power.executeStep();
    // WAL lets readers go on while another process writes; FULL syncs the log at each commit, so a
    // recorded event survives a power loss.
    db_->exec("PRAGMA journal_mode=WAL;PRAGMA synchronous=FULL;");
    return true;
  } catch (const std::exception& e) {
    TELVAR_LOG(3) << "db query error:" << e.what();
    return false;
  }
}

bool RequestStorage::UpdateRequestState(const std::string& app_key) {
  const std::string name = "TTelvarClient_" + app_key;
  HANDLE mutex = CreateMutexA(nullptr, TRUE, name.c_str());
  // Read straight after CreateMutexA, before another API call can replace the error code. An
  // existing mutex means another process is using this app key, and its running rows must stay
  // marked or they would be uploaded twice.
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  mutex_ = mutex;
  if (existed) return true;
  try {
    db_->exec("UPDATE telvar_events SET running = 0");
    TELVAR_LOG(3) << "update db state........";
    return true;
  } catch (const std::exception& e) {
    TELVAR_LOG(3) << "db query error:" << e.what();
    return false;
  }
}

// Passing running = true keeps the new row out of LoadPendingRequests while the caller uploads the
// event itself. The id is written on success and left untouched on failure.
bool RequestStorage::RecordRequest(const TelvarRequest& request, bool running, std::int64_t& id) {
  try {
    SQLite::Statement insert(*db_,
                             "INSERT INTO telvar_events (event_code, priority, report_count, event_time, "
                             "event_content, last_upload_failed_time, running) VALUES (?, ?, ?, ?, ?, ?, ?)");
    const std::string content = CompactJson(request.params);
    insert.bind(1, request.event_code);
    insert.bind(2, static_cast<int>(request.priority));
    insert.bind(3, static_cast<std::int64_t>(request.report_count));
    insert.bind(4, static_cast<std::int64_t>(request.event_time));
    insert.bind(5, content.data(), static_cast<int>(content.size()));
    insert.bind(6, 0);
    insert.bind(7, running ? 1 : 0);
    insert.exec();
    // The last row id is kept per connection, so inserts by other processes cannot change it.
    id = db_->getLastInsertRowid();
    return true;
  } catch (const std::exception& e) {
    TELVAR_LOG(3) << "db query error:" << e.what();
    return false;
  }
}

// True when exactly one row went; an id that is no longer in the table gives false.
bool RequestStorage::DeleteRequest(std::int64_t id) {
  try {
    return db_->exec("DELETE FROM telvar_events WHERE id=" + std::to_string(id)) == 1;
  } catch (const std::exception& e) {
    TELVAR_LOG(3) << "db query error:" << e.what();
    return false;
  }
}

// Both variants store the new attempt count and stamp the current time as the last failure, which
// restarts the back-off. With clear_running the SQL gains a fourth placeholder, so the extra text
// and the extra bind must stay under the same condition. True means the statement ran, not that a
// row matched.
bool RequestStorage::Update(const TelvarRequest& request, bool clear_running) {
  try {
    std::string sql = "UPDATE telvar_events SET event_content = ?, report_count = ?, last_upload_failed_time = ?";
    if (clear_running) sql += ", running = ?";
    sql += " WHERE id=" + std::to_string(request.id);
    SQLite::Statement update(*db_, sql);
    const std::string content = CompactJson(request.params);
    update.bind(1, content.data(), static_cast<int>(content.size()));
    update.bind(2, static_cast<std::int64_t>(request.report_count));
    update.bind(3, static_cast<std::int64_t>(static_cast<std::uint32_t>(NowSeconds())));
    if (clear_running) update.bind(4, 0);
    update.exec();
    return true;
  } catch (const std::exception& e) {
    TELVAR_LOG(3) << "db query error:" << e.what();
    return false;
  }
}

bool RequestStorage::UpdateRequest(const TelvarRequest& request) { return Update(request, false); }
bool RequestStorage::UpdateFailedRequest(const TelvarRequest& request) { return Update(request, true); }

std::vector<std::shared_ptr<TelvarRequest>> RequestStorage::LoadPendingRequests() {
  std::vector<std::shared_ptr<TelvarRequest>> requests;
  // Rows with fewer than ten attempts qualify at once; from ten on the back-off decides. Equal
  // priorities come out oldest id first.
  const std::string sql = "SELECT * FROM telvar_events WHERE running = 0 AND  ( report_count < 10 OR " +
                          BackoffClause(NowSeconds()) +
                          " )  ORDER BY priority DESC  , id ASC  , report_count DESC  LIMIT 10";
  try {
    // Selecting and marking share one transaction, so a row is not handed out unless its mark is
    // committed too.
    SQLite::Transaction transaction(*db_);
    std::vector<std::int64_t> unreadable;
    {
      // The inner scope finalises both statements before the deletes and the commit that follow.
      // Column numbers below rely on the column order in CREATE TABLE, because the query selects
      // *.
      SQLite::Statement query(*db_, sql);
      SQLite::Statement mark(*db_, "UPDATE telvar_events SET running=1 WHERE id=?");
      while (query.executeStep()) {
        const std::int64_t id = query.getColumn(0).getInt64();
        TelvarRequest::Params params;
        if (!ParseParams(query.getColumn(5).getString(), params)) {
          // A row that cannot be read would block the queue for good; it is removed below.
          TELVAR_LOG(3) << "LoadPendingRequests json parse error, id=" << std::to_string(id);
          unreadable.push_back(id);
          continue;
        }
        // The payload is not stored: Create packs it again from the saved parameters, and the
        // stored fields are then copied over its defaults.
        auto request = TelvarRequest::Create(query.getColumn(1).getString(), params);
        request->id = id;
        request->priority = static_cast<Telvar::RequestPriority>(query.getColumn(2).getInt());
        request->report_count = static_cast<std::uint32_t>(query.getColumn(3).getInt64());
        request->event_time = query.getColumn(4).getInt64();
        requests.push_back(request);
        mark.bind(1, id);
        mark.exec();
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // next row's id could not be bound without this.
        mark.reset();
      }
    }
    for (const std::int64_t id : unreadable) db_->exec("DELETE FROM telvar_events WHERE id=" + std::to_string(id));
    transaction.commit();
  } catch (const std::exception& e) {
    TELVAR_LOG(3) << "LoadPendingRequests db error:" << e.what();
    // The transaction rolled back: the marks of this batch are undone, so none of it is handed
    // out (it would otherwise be uploaded while still waiting in the store).
    requests.clear();
  }
  return requests;
}
