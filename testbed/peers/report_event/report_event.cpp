// report-event: a small program over the analytics SDK for tests and people. It starts the SDK
// with the given settings (the collector's host, port and key come from the system root's
// settings), optionally reports one event, waits (bounded) until that event has left the event
// store, stops the transport and exits; with --stop-on-input it stops when a line arrives on its
// standard input instead. Output: one JSON line {"device_id", "stop_ms", "pending"} and, with
// --log, "log": the Windows path of the installer log it wrote.
//
//   report-event [--app-key K] [--event CODE] [--param key=value]... [--db-dir D] [--debug]
//                [--no-storage] [--drain-ms N] [--stop-on-input] [--uninit-wait-ms N]
//                [--device-id-only] [--log NAME]
//
// Exit code: 0 when nothing is left pending in the store, 1 otherwise, 2 for bad arguments.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "common/built_in_settings.h"
#include "common/logger.h"
#include "common/text_util.h"
#include "report/storage/request_storage.h"
#include "report/telvar_client.h"
#include "report/transport/transport_mgr.h"

namespace {

struct Options {
  TelvarConfig config;
  std::string event;
  std::map<std::string, std::string> params;
  int drain_ms = 5000;
  bool stop_on_input = false;
  bool device_id_only = false;
  std::string log_name;
};

bool Parse(int argc, char** argv, Options& options) {
  options.config.app_key = built_in_settings::Get("telvar_app_key");
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--app-key" && has_value) {
      options.config.app_key = argv[++i];
    } else if (arg == "--event" && has_value) {
      options.event = argv[++i];
    } else if (arg == "--param" && has_value) {
      const std::string pair = argv[++i];
      const auto equals = pair.find('=');
      if (equals == std::string::npos) return false;
      options.params[pair.substr(0, equals)] = pair.substr(equals + 1);
    } else if (arg == "--db-dir" && has_value) {
      options.config.db_dir = argv[++i];
    } else if (arg == "--debug") {
      options.config.debug = true;
    } else if (arg == "--no-storage") {
      options.config.use_storage = false;
    } else if (arg == "--drain-ms" && has_value) {
      options.drain_ms = std::atoi(argv[++i]);
    } else if (arg == "--stop-on-input") {
      options.stop_on_input = true;
    } else if (arg == "--uninit-wait-ms" && has_value) {
      options.config.uninit_wait_ms = std::atoi(argv[++i]);
    } else if (arg == "--device-id-only") {
      options.device_id_only = true;
    } else if (arg == "--log" && has_value) {
      options.log_name = argv[++i];
    } else {
      return false;
    }
  }
  return true;
}

// Rows still in the store, read through a connection of its own; -1 when it cannot be read.
long long PendingRows(const TelvarConfig& config) {
  try {
    SQLite::Database db(RequestStorage::DbPath(config.db_dir, TelvarClient::config().app_key), SQLite::OPEN_READONLY,
                        2000);
    SQLite::Statement count(db, "SELECT COUNT(*) FROM telvar_events");
    return count.executeStep() ? count.getColumn(0).getInt64() : -1;
  } catch (const std::exception&) {
    return -1;
  }
}

// The last row id the store gave out, 0 before its first insert (or when it cannot be read).
long long LastRowId(const TelvarConfig& config) {
  try {
    SQLite::Database db(RequestStorage::DbPath(config.db_dir, TelvarClient::config().app_key), SQLite::OPEN_READONLY,
                        2000);
    SQLite::Statement last(db, "SELECT seq FROM sqlite_sequence WHERE name = 'telvar_events'");
    return last.executeStep() ? last.getColumn(0).getInt64() : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!Parse(argc, argv, options)) {
    std::fprintf(stderr, "usage: report-event [--app-key K] [--event CODE] [--param k=v]... [--db-dir D] [--debug] "
                         "[--no-storage] [--drain-ms N] [--stop-on-input] [--uninit-wait-ms N] [--device-id-only] "
                         "[--log NAME]\n");
    return 2;
  }
  nlohmann::json out;
  out["device_id"] = TelvarClient::TelvarDeviceId();
  if (options.device_id_only) {
    std::cout << out.dump() << std::endl;
    return 0;
  }
  if (!options.log_name.empty()) {
    Logger::Instance().Start(options.log_name, std::ios::trunc);
    out["log"] = WideToUtf8(Logger::Instance().FilePath());
  }
  TelvarClient::InitSDK(options.config);
  TelvarClient::set_common_params({});
  const long long before = options.config.use_storage ? LastRowId(options.config) : 0;
  if (!options.event.empty()) TelvarClient::Report(options.event, options.params, Telvar::kPriorityNormal);
  // A reported event reaches the store on the scheduler's next pass: the store is empty only
  // once it went in and came out again (an event that cannot be packed never goes in).
  bool stored = options.event.empty() || before < 0;
  long long pending = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.drain_ms);
  if (options.stop_on_input) {
    std::string line;
    std::getline(std::cin, line);
  }
  while (options.config.use_storage && !options.stop_on_input) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stored = stored || LastRowId(options.config) > before;
    pending = PendingRows(options.config);
    if ((stored && pending == 0) || std::chrono::steady_clock::now() >= deadline) break;
  }
  const auto stop_begin = std::chrono::steady_clock::now();
  TelvarClient::UninitSDK();
  out["stop_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stop_begin).count();
  if (options.config.use_storage) pending = PendingRows(options.config);
  out["pending"] = pending;
  Logger::Instance().Stop();
  std::cout << out.dump() << std::endl;
  return pending == 0 || !options.config.use_storage ? 0 : 1;
}
