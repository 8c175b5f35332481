// AppDetailFetcher: an app's display facts by package name, from the process-wide memory cache
// when it has them, else from the back end's app-detail service. Every usable answer is kept in
// the memory cache (for the rest of the process) and in the "Configs.db" store of the per-user
// "db" folder; when the service answers without a usable detail for the package, the stored copy
// stands in (without entering the memory cache). Blocks the calling thread; any thread: the
// cache's lock is never held across the request or the store.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "common/data/app_detail.h"

class AppDetailFetcher final {
 public:
  // Nothing on a network or HTTP failure (400 or more, or an empty answer), even with a stored
  // copy, and when neither the answer nor a stored copy holds a usable detail. Package names are
  // compared byte for byte. With `timeout_ms` (0: the POST's own limit) the whole lookup,
  // the environment record included, ends within it; one that ran out of time is a network
  // failure.
  static std::optional<AppDetail> Fetch(const std::string& pkg_name, DWORD timeout_ms = 0);
};

// The request body, compact JSON: {"env_info": this machine's environment record, "pkg_name"}.
std::string MakeAppDetailRequest(const std::string& pkg_name);
