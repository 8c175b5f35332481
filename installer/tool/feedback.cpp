/*
 * Opens support pages for the user and gathers a diagnosis pack in the background. UploadDiagnosis
 * decides whether a run may start, fixes its names and returns the remote key at once, while
 * DiagnosisWorker builds and uploads the pack on a thread held by DiagnosisRuns. The key therefore
 * reaches the clipboard or the page before the upload is done, and does not prove that it
 * succeeded. The last start time is the state the calls share.
 */
#include "tool/feedback.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <fmt/xchar.h>

#include <atomic>
#include <ctime>
#include <utility>

#include "common/built_in_settings.h"
#include "common/desktop_user.h"
#include "common/feedback/diagnosis.h"
#include "common/feedback/pinned_folder.h"
#include "common/file_helper.h"
#include "common/logger.h"
#include "common/machine_facts.h"
#include "common/multi_inst.h"
#include "common/text_util.h"
#include "common/web_url.h"
#include "global_config.h"
#include "impl/private_folder.h"
#include "report/telvar_client.h"
#include "tool/feedback_diagnosis_runs.h"

namespace feedback {
namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kRunInterval = 60 * kTicksPerSecond;
// The 11644473600 seconds from 1601, where FILETIME starts, to 1970, in 100 ns units.
constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ull;
constexpr char kFeedbackSource[] = "corvane-install";
constexpr char kNicknamePrefix[] = "隐士";
constexpr std::size_t kNicknameIdChars = 4;

std::atomic<std::int64_t> g_last_start{0};

// Wall-clock time in 100 ns units since 1970, from the platform clock.
std::int64_t CurrentTicks() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const std::uint64_t since_1601 = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return static_cast<std::int64_t>(since_1601 - kUnixEpochAsFileTime);
}

std::string ClientInfo() {
  CpuVendor vendor = CpuVendor::kUnknown;
  std::string brand;
  GetCpuInfo(vendor, brand);
  std::string adapters;
  // The separator goes before each name but the first, so two adapters read "A;B" with no trailing
  // semicolon.
  for (const auto& name : diagnosis::DisplayAdapterNames()) adapters += (adapters.empty() ? "" : ";") + name;
  MEMORYSTATUSEX memory{};
  memory.dwLength = sizeof memory;
  // Whole GiB, rounded down: 16000000000 bytes give 14. A failed query gives 0.
  const std::uint64_t total_gib = GlobalMemoryStatusEx(&memory) ? memory.ullTotalPhys >> 30 : 0;
  return fmt::format("{}|{}|{}", brand, adapters, total_gib);
}

// The run's folder, made new and then private: nobody but administrators can add to it or
// change what it holds.
bool MakeRunFolder(const std::wstring& folder) {
  // Fails when the name already exists, so a folder that someone else prepared is never taken
  // over.
  if (!CreateDirectoryW(folder.c_str(), nullptr)) {
    LOG("diagnosis folder {} not made, native code: {}", WideToUtf8(folder), GetLastError());
    return false;
  }
  if (const DWORD error = MakePrivateFolder(folder); error != ERROR_SUCCESS) {
    LOG("diagnosis folder {} not protected, native code: {}", WideToUtf8(folder), error);
    return false;
  }
  return true;
}

// Whether the folder is empty: another user may have filled it in the moment between its
// creation and its protection.
bool HoldsNothing(const std::wstring& folder) {
  return diagnosis::ListFolder(folder, [](const std::wstring&, DWORD) { return false; });
}

}  // namespace

std::string GetDateText() {
  const std::time_t now = static_cast<std::time_t>(CurrentTicks() / kTicksPerSecond);
  return fmt::format("{:%Y/%m/%d}", fmt::localtime(now));
}

std::string MakeRemoteDiagnosisKey(const std::string& ticks) {
  return fmt::format("corvane/diagnosis/{}/{}/{}.7z", GetDateText(), TelvarClient::TelvarDeviceId(), ticks);
}

std::string UploadDiagnosis() {
  const std::int64_t now = CurrentTicks();
  // Integer division makes this a 60 s gate: after 59 s the quotient is 0 and the caller gets just
  // a key, after 60 s it is 1 and a run starts. The initial 0 lets the first call through.
  if ((now - g_last_start.load()) / kRunInterval <= 0) return MakeRemoteDiagnosisKey(std::to_string(now));
  const std::int64_t start = CurrentTicks();
  g_last_start.store(start);
  DiagnosisJob job;
  // The same tick value goes into the key, the folder and the archive name, so an uploaded pack
  // can be matched to its local folder.
  job.remote_key = MakeRemoteDiagnosisKey(std::to_string(start));
  job.folder = JoinPath(MultiInst::GetTempDir(TempSubDir::kRoot), fmt::format(L"CorvaneDiagnosis-{}", start));
  job.archive_name = fmt::format(L"CorvaneDiagnosis-{}.7z", start);
  // Copied first, because the job is moved into the thread's body below.
  std::string key = job.remote_key;
  if (!DiagnosisRuns::Instance().Start([job = std::move(job)](std::stop_token stop) { DiagnosisWorker(job, stop); }))
    LOG("diagnosis run not started");
  return key;
}

bool WaitForDiagnosisRuns(DWORD timeout_ms) { return DiagnosisRuns::Instance().Wait(timeout_ms); }

bool StopDiagnosisRuns(DWORD timeout_ms) { return DiagnosisRuns::Instance().Stop(timeout_ms); }

void DiagnosisWorker(const DiagnosisJob& job, std::stop_token stop) {
  if (!MakeRunFolder(job.folder)) return;
  // Held for the whole run: the pack and the upload read and write only the folder made here.
  const PinnedFolder folder(job.folder);
  // Emptiness is tested after the folder is protected and pinned; tested earlier, the answer could
  // be out of date before others were shut out.
  if (!HoldsNothing(job.folder) || !folder.Intact()) {
    LOG("diagnosis folder {} was changed by someone else, not used", WideToUtf8(job.folder));
    return;
  }
  diagnosis::CollectDiagnosis(folder, job.archive_name, {}, stop);
  // Asked again because packing takes time: after a stop request or a change to the folder,
  // nothing is uploaded.
  if (stop.stop_requested() || !folder.Intact()) return;
  diagnosis::Upload(job.remote_key, JoinPath(job.folder, job.archive_name), std::move(stop));
}

std::string GetErrorSummary() {
  const GlobalConfig& config = GlobalConfig::Instance();
  // Each value is loaded separately, so the text is no single snapshot if another thread is
  // recording an error meanwhile.
  return fmt::format("code-{}-d0-{}-d1-{}-d2-{}-d3-{}", config.install_error_code.load(), config.detail_code_0.load(),
                     config.detail_code_1.load(), config.detail_code_2.load(), config.detail_code_3.load());
}

void CopyDiagnosisInfoToClipboard(const std::string& info, const std::string& summary) {
  const auto channel_id = static_cast<std::uint32_t>(MultiInst::GetInstance().GetChannelId());
  desktop_user::CopyText(fmt::format("Diagnosis Path: {}\nChannel Id: {}\n{}", info, channel_id, summary));
}

std::string BuildFeedbackUrl(const std::string& device_id, const std::string& source, const std::string& info,
                             const std::string& extra, const std::string& client_version) {
  const MultiInst& product = MultiInst::GetInstance();
  // Without a client version, the main and store component versions stand in, joined by bars.
  const std::string version =
      !client_version.empty() ? client_version
                              : fmt::format("{}|{}|{}", WideToUtf8(product.GetMainVersion()),
                                            WideToUtf8(product.GetComponentVersion(ComponentType::kStore)), "Halvex");
  // Takes the last four bytes of the id: "abcdef12" gives "ef12". The size test keeps the
  // subtraction from wrapping round for a shorter id, which is used whole.
  const std::string nickname =
      kNicknamePrefix + device_id.substr(device_id.size() > kNicknameIdChars ? device_id.size() - kNicknameIdChars : 0);
  // Empty values become the text "null" so that the six positions stay fixed: source "s", info "k"
  // and no extra give "s|k|null|null|null|0".
  const std::string custom_info =
      fmt::format("{}|{}|{}|{}|{}|{}", source.empty() ? "null" : source, info.empty() ? "null" : info,
                  extra.empty() ? "null" : extra, "null", "null", 0);
  // The quotes around the avatar are written as %22 because the format text itself does not pass
  // through UrlEncode; the base address is inserted as it is.
  return fmt::format("{}/product/{}?nickname={}&avatar=%22{}%22&openid={}&clientInfo={}&clientVersion={}&osVersion={}"
                     "&customInfo={}",
                     built_in_settings::Get("feedback_base_url"), UrlEncode(built_in_settings::Get("feedback_product_id")),
                     UrlEncode(nickname), UrlEncode(built_in_settings::Get("feedback_avatar_url")),
                     UrlEncode(device_id), UrlEncode(ClientInfo()), UrlEncode(version),
                     UrlEncode("windows|" + GetOsVersionString()), UrlEncode(custom_info));
}

void OpenUrl(const std::string& url, bool with_diagnosis) {
  // Only a web address reaches the browser: the support group's link comes from the back end.
  if (IsWebUrl(url)) {
    desktop_user::OpenUrl(url);
  } else {
    LOG("not a web address, not opened: {}", url);
  }
  // The diagnosis does not depend on the link: it also runs when the address was refused.
  if (!with_diagnosis) return;
  const std::string key = UploadDiagnosis();
  CopyDiagnosisInfoToClipboard(key, GetErrorSummary());
}

void OpenFeedbackPage(bool with_diagnosis) {
  std::string info;
  if (with_diagnosis) {
    info = UploadDiagnosis();
    CopyDiagnosisInfoToClipboard(info, GetErrorSummary());
  } else {
    // With no pack to point to, the page carries the error codes in the same field instead of a
    // remote key.
    info = GetErrorSummary();
  }
  // An empty version makes BuildFeedbackUrl put one together from the installed components.
  const std::string version = GlobalConfig::Instance().install_config.Get().version.value_or("");
  desktop_user::OpenUrl(BuildFeedbackUrl(TelvarClient::TelvarDeviceId(), kFeedbackSource, info, "", version));
}

}  // namespace feedback
