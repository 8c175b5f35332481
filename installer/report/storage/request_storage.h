// RequestStorage: the analytics event store, one SQLite file per app key ("tc_<key>_0e.db",
// table telvar_events), keeping every event until the collector has accepted it. Rows are
// inserted before the first upload, deleted after success, updated after failures and loaded
// again, ten at a time by priority, when their quadratic back-off has run out. Only the
// scheduler thread calls it; several processes may share the file (SQLite's WAL arbitrates, with
// a busy time-out), and the first process of an app key resets rows a dead process left running.
#pragma once

#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "report/telvar_config.h"

class TelvarRequest;

class RequestStorage final {
 public:
  RequestStorage() = default;
  ~RequestStorage();
  RequestStorage(const RequestStorage&) = delete;
  RequestStorage& operator=(const RequestStorage&) = delete;

  bool Init(const std::string& db_dir, const TelvarConfig& config);
  bool RecordRequest(const TelvarRequest& request, bool running, std::int64_t& id);
  bool DeleteRequest(std::int64_t id);
  bool UpdateRequest(const TelvarRequest& request);
  bool UpdateFailedRequest(const TelvarRequest& request);
  std::vector<std::shared_ptr<TelvarRequest>> LoadPendingRequests();

  static std::string DbPath(const std::string& db_dir, const std::string& app_key);
  static std::string BackoffClause(std::int64_t now_seconds);

 private:
  static std::string DbDir(const std::string& db_dir);
  bool CreateTableIfNotExist();
  bool UpdateRequestState(const std::string& app_key);
  bool Update(const TelvarRequest& request, bool clear_running);

  std::shared_ptr<SQLite::Database> db_;
  void* mutex_ = nullptr;  // "TTelvarClient_<key>", held while the process lives
};
