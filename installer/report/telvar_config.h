// TelvarConfig: the analytics SDK's settings record, stored once by TelvarClient::InitSDK and
// read by every part of the SDK through TelvarClient::config. Telvar::RequestPriority orders
// events in the store (higher first). Plain data; no synchronisation of its own.
#pragma once

#include <cstdint>
#include <string>

namespace Telvar {
enum RequestPriority : std::int32_t { kPriorityNormal = 0, kPriorityHigh = 1 };
}  // namespace Telvar

struct TelvarConfig {
  std::string app_key;
  std::int32_t upload_mode = 1;  // 1: TCP uploader; anything else: the HTTP uploader (always fails)
  std::string reserved_1;
  std::string reserved_2;
  std::string reserved_3;
  bool debug = false;  // SDK log on and the debug app key in place of app_key
  std::string db_dir;  // UTF-8 folder of the event store; empty: the application-data folder
  bool use_storage = true;
  std::int32_t uninit_wait_ms = 1000;
};
