/*
 * Downloads pictures for the install window and builds the paths they are kept under.
 * DownloadImage accepts a file only after the address, the transfer and the decoding have each
 * passed; the two path functions refuse app ids that are no package name.
 */
#include "wrapper/install_resources.h"

#include <windows.h>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <cctype>

#include "common/file_helper.h"
#include "common/http_helpers.h"
#include "common/logger.h"
#include "common/multi_inst.h"
#include "common/text_util.h"
#include "common/winhttp_helpers.h"
#include "dui/paint_manager.h"
#include "global_config.h"
#include "wrapper/install_window.h"

namespace {

bool IsHttpsUrl(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  return true;
}

// The file test alone would accept one left by an earlier download, so the result codes must be
// good too.
bool Downloaded(const HttpResult& result, const std::wstring& path) {
  return result.error_code == 0 && result.http_code <= 399 && FileExists(path);
}

}  // namespace

bool DownloadImage(const std::string& url, const std::wstring& path, bool winhttp_fallback, const HttpBounds& bounds) {
  if (!IsHttpsUrl(url)) {
    LOG("image url is not https, not fetched: {}", url);
    return false;
  }
  bool ok = Downloaded(CurlDownload(url, path, kMaxImageBytes, bounds), path);
  // A stop makes the first download fail as well; without this test it would start a second one.
  if (!ok && winhttp_fallback && !bounds.stop.stop_requested())
    ok = Downloaded(WinHttpDownload(url, path, nullptr, std::nullopt, kMaxImageBytes, {}, bounds.stop), path);
  if (!ok) return false;
  if (!DuiLib::CPaintManagerUI::GetImageSize(path)) {
    LOG("image does not decode, skin image kept: {}", url);
    DeleteFileW(path.c_str());
    return false;
  }
  return true;
}

std::optional<std::wstring> CarouselFolder() {
  const InstallConfig config = GlobalConfig::Instance().install_config.Get();
  const std::string app_id = config.app_id.value_or("");
  // An empty id is let through because a fixed name replaces it below.
  if (!app_id.empty() && !IsPackageName(app_id)) return std::nullopt;
  // Channel 12 with "com.a.b" gives "12_com.a.b"; with both unset it is "0_Corvane".
  const std::string name = fmt::format("{}_{}", config.channel_id.value_or(0), app_id.empty() ? "Corvane" : app_id);
  return JoinPath(MultiInst::GetTempDir(TempSubDir::kInstallResources), Utf8ToWide(name));
}

std::optional<std::wstring> AppIconFile() {
  const std::string app_id = GlobalConfig::Instance().install_config.Get().app_id.value_or("");
  // An empty id gets no replacement name here and has to pass the same check as others.
  if (!IsPackageName(app_id)) return std::nullopt;
  return JoinPath(MultiInst::GetTempDir(TempSubDir::kInstallResources), Utf8ToWide(app_id + ".png"));
}
