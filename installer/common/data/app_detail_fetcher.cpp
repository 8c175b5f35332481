/*
 * Resolves a package name through the memory cache, then the service, then the stored copy. Fetch
 * takes the cache lock twice, once to look and once to insert, and works unlocked in between. Two
 * threads missing the same name may therefore both send a request, and the later insert wins. The
 * stored row holds the AppDetail JSON, so ReadStoredCopy and ReadAnswer share the same parser.
 */
#include "common/data/app_detail_fetcher.h"

#include <fmt/format.h>

#include <mutex>

#include "common/built_in_settings.h"
#include "common/config_table.h"
#include "common/data/app_detail_cache.h"
#include "common/data/env_info.h"
#include "common/data/lenient_json.h"
#include "common/http_helpers.h"
#include "common/multi_inst.h"
#include "common/strict_json.h"
#include "report/telvar_client.h"

namespace {

using nlohmann::json;

constexpr char kAppDetailPath[] = "/pc_kio_client/pckio_get_app_detail";

// The name goes in unchanged: "a.b" gives "corvane.a.b.fetcher.cache.app_detail". Changing the
// pattern would orphan the rows already stored.
std::string StoreKey(const std::string& pkg_name) { return fmt::format("corvane.{}.fetcher.cache.app_detail", pkg_name); }

std::wstring ConfigsPath() { return MultiInst::GetInstance().GetUserDataPath(UserDataDir::kDb, true) + L"\\Configs.db"; }

std::optional<AppDetail> ReadAnswer(const std::string& body, const std::string& pkg_name) {
  try {
    const json answer = strict_json::Parse(body);
    // The detail sits under "data", "apps" and then the package name; a JSON error on the way
    // means no usable answer.
    return AppDetail::FromJson(lenient_json::Member(lenient_json::Member(lenient_json::Member(answer, "data"), "apps"), pkg_name));
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

std::optional<AppDetail> ReadStoredCopy(config_table::ConfigTable& table, const std::string& pkg_name) {
  const auto row = table.Get(StoreKey(pkg_name));
  if (!row) return std::nullopt;
  try {
    return AppDetail::FromJson(strict_json::Parse(row->value));
  } catch (const json::exception&) {
    // A row that no longer parses counts as no copy.
    return std::nullopt;
  }
}

}  // namespace

std::string MakeAppDetailRequest(const std::string& pkg_name) {
  json env_info = json::object();
  EnvInfo::ToJson(env_info, GetEnvInfo());
  // Names and facts come from outside: text that is not UTF-8 is sent with replacement marks.
  return json{{"env_info", env_info}, {"pkg_name", pkg_name}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<AppDetail> AppDetailFetcher::Fetch(const std::string& pkg_name, DWORD timeout_ms) {
  AppDetailCache& cache = AppDetailCache::Instance();
  {
    std::lock_guard lock(cache.mutex);
    const auto it = cache.details.find(pkg_name);
    // The detail is copied out before the lock is released, so the caller holds no reference into
    // the map.
    if (it != cache.details.end()) return it->second;
  }
  // The clock starts before the request is built, so gathering the environment record counts
  // against the limit.
  const ULONGLONG start = GetTickCount64();
  const std::string body = MakeAppDetailRequest(pkg_name);
  HttpBounds bounds;
  if (timeout_ms != 0) {
    const ULONGLONG spent = GetTickCount64() - start;
    // Leaves before the subtraction could reach zero or wrap. With a limit of 3000 and 400 spent,
    // the POST gets 2600.
    if (spent >= timeout_ms) return std::nullopt;
    bounds.timeout_ms = static_cast<long>(timeout_ms - spent);
  }
  const HttpResult result = CurlPost(built_in_settings::Get("app_detail_base_url") + kAppDetailPath, body, bounds);
  if (result.Failed() || result.body.empty()) return std::nullopt;
  const std::optional<AppDetail> detail = ReadAnswer(result.body, pkg_name);
  config_table::ConfigTable table(ConfigsPath(), TelvarClient::TelvarDeviceId());
  // Returning here skips the memory cache, so the next lookup asks the service again.
  if (!detail) return ReadStoredCopy(table, pkg_name);
  // A failed store write does not keep the detail out of the memory cache.
  table.Set(config_table::ConfigRow{StoreKey(pkg_name), AppDetail::ToJson(*detail).dump(-1, ' ', false, json::error_handler_t::replace), false, {}});
  // Another thread may have added the same package meanwhile; insert_or_assign replaces that
  // entry.
  std::lock_guard lock(cache.mutex);
  cache.details.insert_or_assign(pkg_name, *detail);
  return detail;
}
