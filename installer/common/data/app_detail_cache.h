// AppDetailCache: the process-wide memory cache of the app-detail lookup: app details by package
// name (compared byte for byte), guarded by its own mutex. The entry point's static initialiser
// builds it before WinMain runs; it is destroyed at exit. Entries are only added or overwritten.
// Any thread, holding `mutex` for every access and never across a request or a store access.
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>

#include "common/data/app_detail.h"

struct AppDetailCache final {
  std::mutex mutex;
  std::unordered_map<std::string, AppDetail> details;

  static AppDetailCache& Instance();
};
