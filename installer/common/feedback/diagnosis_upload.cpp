#include <windows.h>

#include <utility>

#include "common/built_in_settings.h"
#include "common/feedback/diagnosis.h"
#include "common/file_helper.h"
#include "common/http_helpers.h"
#include "common/logger.h"
#include "common/multi_inst.h"

namespace diagnosis {
namespace {

// The upload service's base URL: the test one in api debug mode when one is configured.
std::string UploadBaseUrl() {
  const std::string test_base = built_in_settings::Get("diagnosis_upload_test_base_url");
  if (MultiInst::GetInstance().IsApiDebugMode() && !test_base.empty()) return test_base;
  return built_in_settings::Get("diagnosis_upload_base_url");
}

}  // namespace

bool Upload(const std::string& remote_key, const std::wstring& archive_path, std::stop_token stop) {
  if (!FileExists(archive_path)) return false;
  // The key is ours (date, device id, ticks): it goes into the query as it is.
  const std::string url = UploadBaseUrl() + "/upload/callback_log?remote_path=" + remote_key;
  const HttpResult result = CurlUploadFile(url, archive_path, kUploadTimeoutMs, std::move(stop));
  if (result.Failed()) {
    LOG("upload diagnosis fail, error code [{}], http code [{}]", result.error_code, result.http_code);
    return false;
  }
  return true;
}

}  // namespace diagnosis
