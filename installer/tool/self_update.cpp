/*
 * Asks the back end whether a newer installer should run, downloads it and starts it when both
 * executables carry the same signing certificate. The steps share two globals: IsNeedSelfUpdate
 * fills g_download_url, Update reads it and fills g_new_installer_path, and RunUpdatedInstaller
 * opens that path, so they have to run in this order. Both network steps try the Curl helper first
 * and fall back to WinHTTP. Failures come back as false rather than as exceptions from the reply
 * parsing.
 */
#include "tool/self_update.h"

#include <windows.h>

#include <softpub.h>
#include <wintrust.h>

#include <fmt/xchar.h>

#include <optional>

#include "common/backend_url.h"
#include "common/clock_ticks.h"
#include "common/command_line.h"
#include "common/file_helper.h"
#include "common/http_helpers.h"
#include "common/logger.h"
#include "common/multi_inst.h"
#include "common/process_helper.h"
#include "common/strict_json.h"
#include "common/text_util.h"
#include "common/winhttp_helpers.h"
#include "global_config.h"
#include "impl/private_folder.h"

namespace {

using nlohmann::json;

constexpr const char* kPolicyPath = "/pc_kio/pckio_get_downloader_policy";
// A policy reply is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxPolicyReplyBytes = 64 * 1024;

std::string g_download_url;
std::wstring g_new_installer_path;

// An empty body counts as a failure even with a good status, so it also triggers the WinHTTP
// retry. Update can't use this test, because its bytes go to a file.
bool Succeeded(const HttpResult& result) { return result.http_code < 400 && result.error_code == 0 && !result.body.empty(); }

// A missing key throws from at(). With kAsNumber a JSON true reads as 1, so "need_update": true
// passes the == 1 test in IsNeedSelfUpdate.
std::int32_t ReadNumber(const json& object, const char* key) {
  return strict_json::ReadInt(object.at(key), strict_json::Bool::kAsNumber);
}

// The DER certificate of the file's signer when its signature is valid; nothing otherwise.
std::optional<std::string> VerifiedSigner(const std::wstring& file) {
  WINTRUST_FILE_INFO info{sizeof info, file.c_str(), nullptr, nullptr};
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &info;
  // Keeps the verification state open after the call: the signer is read from hWVTStateData below,
  // and the closing call at the end releases it.
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG result = WinVerifyTrust(nullptr, &action, &data);
  std::optional<std::string> signer;
  if (result == 0) {
    // Signer 0 is the file's first signature; FALSE asks for the signer itself, not a
    // countersigner such as a timestamp.
    CRYPT_PROVIDER_SGNR* provider =
        WTHelperGetProvSignerFromChain(WTHelperProvDataFromStateData(data.hWVTStateData), 0, FALSE, 0);
    // Element 0 of the chain is the signer's own certificate; the issuers follow it.
    if (provider && provider->csCertChain > 0 && provider->pasCertChain[0].pCert) {
      const CERT_CONTEXT* cert = provider->pasCertChain[0].pCert;
      // Copies the bytes, since the certificate belongs to the state that is closed below.
      signer.emplace(reinterpret_cast<const char*>(cert->pbCertEncoded), cert->cbCertEncoded);
    }
  } else {
    LOG("verify signature of {} fail, code: {:#x}", WideToUtf8(file), static_cast<std::uint32_t>(result));
  }
  // Needed after a failed verification too, as the state is allocated either way.
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(nullptr, &action, &data);
  return signer;
}

// The private folder the new installer is downloaded into.
std::wstring UpdateFolder() {
  std::wstring folder = MultiInst::GetTempDir(TempSubDir::kRoot);
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  return folder + L"self_update";
}

// Reserves `path` with an exclusive create that does not follow a link; false when something
// (also a link put there meanwhile) is in the way.
bool ReserveFile(const std::wstring& path) {
  // CREATE_NEW fails when the name exists, so success means this call made the file. The handle is
  // closed at once and the empty file stays for the download to fill by path.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    LOG("create update file {} fail, native code: {}", WideToUtf8(path), GetLastError());
    return false;
  }
  CloseHandle(file);
  return true;
}

}  // namespace

std::string PolicyRequest::ToJson() const {
  json env = json::object();
  EnvInfo::ToJson(env, env_info);
  // The record carries outside texts (the identifier library's record, the processor's brand)
  // that need not be UTF-8: they go with replacement characters rather than end the process.
  return json{{"env_info", env}, {"report_data", report_data}, {"version", version}}.dump(
      -1, ' ', false, json::error_handler_t::replace);
}

// All four keys must be there, even when need_update is 0: one missing id discards the whole
// policy through the exception.
DownloaderPolicy DownloaderPolicy::FromJson(const json& json) {
  DownloaderPolicy policy;
  policy.need_update = ReadNumber(json, "need_update");
  policy.policy_id = ReadNumber(json, "policy_id");
  policy.supply_id = ReadNumber(json, "supply_id");
  policy.download_url = json.at("download_url").get<std::string>();
  return policy;
}

bool IsNeedSelfUpdate() {
  const GlobalConfig& config = GlobalConfig::Instance();
  PolicyRequest request;
  request.env_info = GetEnvInfo();
  request.report_data = config.report_data;
  request.version = config.install_config.Get().version.value_or("");
  const std::string url = BackendUrl(kPolicyPath);
  const std::string body = request.ToJson();
  HttpResult result = CurlPost(url, body);
  if (!Succeeded(result)) result = WinHttpPost(url, body, "");
  if (!Succeeded(result)) {
    LOG("http request fail, error_code: {}, http_code: {}", result.error_code, result.http_code);
    return false;
  }
  try {
    // Thrown inside the try so that an oversized reply is logged and refused like a malformed one,
    // before any parsing.
    if (result.body.size() > kMaxPolicyReplyBytes) throw std::runtime_error("reply too large");
    const json reply = strict_json::Parse(result.body);
    // Another "msg" ends here, before "data" is looked at, so an error reply may leave it out.
    if (reply.at("msg").get<std::string>() != "SUCCESS") return false;
    const DownloaderPolicy policy = DownloaderPolicy::FromJson(reply.at("data"));
    g_download_url = policy.download_url;
    return policy.need_update == 1;
  } catch (const std::exception& error) {
    LOG("json parse fail, message: {}", error.what());
    return false;
  }
}

bool Update(std::uint64_t max_bytes) {
  const std::wstring folder = UpdateFolder();
  // The number is the tick count's last four digits without padding: 1234567 gives
  // corvane_installer_4567.exe, 20005 gives corvane_installer_5.exe. Names can therefore repeat,
  // which is why a leftover is cleared below.
  g_new_installer_path = fmt::format(L"{}\\corvane_installer_{}.exe", folder, clock_ticks::SystemTicks() % 10000);
  if (const DWORD error = MakePrivateFolder(folder); error != ERROR_SUCCESS) {
    LOG("update folder {} unusable, native code: {}", WideToUtf8(folder), error);
    return false;
  }
  const DWORD attributes = GetFileAttributesW(g_new_installer_path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    // Only a real directory is deleted as a tree; a link is kept out of that call so its target
    // isn't walked. The delete results go unchecked because ReserveFile fails if anything is still
    // there.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
      DeleteDirectoryTree(g_new_installer_path);
    else
      DeleteFileW(g_new_installer_path.c_str());
  }
  if (!ReserveFile(g_new_installer_path)) return false;
  HttpResult result = CurlDownload(g_download_url, g_new_installer_path, max_bytes);
  if (result.http_code >= 400 || result.error_code != 0) {
    // Writes to the same path under the same size limit as the first attempt.
    result = WinHttpDownload(g_download_url, g_new_installer_path, nullptr, std::nullopt, max_bytes);
    if (result.http_code >= 400 || result.error_code != 0) {
      LOG("http download fail, error_code: {}, http_code: {}", result.error_code, result.http_code);
      return false;
    }
  }
  return true;
}

bool RunUpdatedInstaller() {
  // Held open without write or delete sharing from the check to the start, so the file that
  // starts is the file that was checked.
  HANDLE held = CreateFileW(g_new_installer_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (held == INVALID_HANDLE_VALUE) return false;
  const std::optional<std::string> own = VerifiedSigner(GetExePath());
  const std::optional<std::string> theirs = VerifiedSigner(g_new_installer_path);
  bool started = false;
  // Compares whole certificates byte for byte, so a renewed certificate of the same publisher
  // counts as another signer. An installer without a valid signature of its own refuses every
  // update.
  if (!own || !theirs || *own != *theirs) {
    LOG("updated installer refused: not signed by this installer's signer");
  } else {
    started = ShellExecuteRun(g_new_installer_path, BuildCommandLine({{"disable-self-update", "1"}}), false, L"",
                              SW_SHOWNORMAL, INFINITE) == 0;
  }
  // Released only after ShellExecuteRun has returned, and on the refusal path as well.
  CloseHandle(held);
  return started;
}
