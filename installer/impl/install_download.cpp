// Install's download step: every selected archive into the component folder, through the
// downloader kit with retries and the stall watchdog, then through WinHTTP when the kit gives up,
// each checked against its MD5; progress to the store's client library and the front end; and
// the engine's stop, pause and resume.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "common/clock_ticks.h"
#include "common/file_helper.h"
#include "common/install_report.h"
#include "common/logger.h"
#include "common/md5.h"
#include "common/text_util.h"
#include "common/winhttp_helpers.h"
#include "global_config.h"
#include "impl/install.h"
#include "impl/progress_throttle.h"
#include "impl/stall_watchdog.h"

namespace {

constexpr int kKitAttempts = 15;
constexpr DWORD kAttemptPauseMs = 2000;
constexpr DWORD kAttemptPauseStepMs = 100;
constexpr DWORD kStallResumePauseMs = 1000;
constexpr double kNudgeCeiling = 98.0;
// About as long as the watchdog's four stalls of a kit attempt.
constexpr std::uint32_t kFallbackLowSpeedWindowMs = 120000;

}  // namespace

void Install::SetTransfer(std::shared_future<teemo::Result> transfer) {
  std::lock_guard lock(transfer_mutex_);
  transfer_ = std::move(transfer);
}

bool Install::Download() {
  if (!downloader_) {
    downloader_ = std::make_unique<teemo::Teemo>();
    downloader_->setLogFunctor([](const std::string& line) { LOG("teemo: {}", line); });
    kit_ = downloader_.get();
  }
  if (downloader_->state() == teemo::IDLE)
    downloader_->setThreadNum(DownloadThreadCount(std::thread::hardware_concurrency(), downloader_->threadNum()));
  GlobalConfig& config = GlobalConfig::Instance();
  EnsureDirectory(config.component_dir);
  for (const data::Component& component : Components()) {
    const auto type = static_cast<std::int32_t>(component.type);
    component_download_start_ns_ = clock_ticks::SteadyNs();
    install_report::ReportStage(1, true, type, 0);
    LOG("start download {}", component.name);
    config.current_component.Set(component.name);
    const std::wstring path = ArchivePath(component);
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
      // An archive that appeared since the cache check is used only when its MD5 is right.
      if (SameMd5(Md5File(path), component.md5)) {
        OnDownloadProgress(100, component.size, type);
        finished_bytes_ += component.size;
        continue;
      }
      DeleteFileW(path.c_str());
    }
    if (!DoDownload(path, component)) return false;
    // The kit hashed the archive as it landed; a file from the WinHTTP route is read once more.
    const std::string local_md5 = landed_md5_.empty() ? Md5File(path) : landed_md5_;
    if (!SameMd5(local_md5, component.md5)) {
      LOG("compare md5 fail, local md5 {}, expect md5 {}", local_md5, component.md5);
      config.install_error_code = kMd5Mismatch;
      config.detail_code_0 = GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES ? 1 : 0;
      config.error_message.Set(component.url);
      config.error_message_1.Set(local_md5);
      return false;
    }
    finished_bytes_ += component.size;
    install_report::ReportStage(1, false, type, clock_ticks::MillisecondsSince(component_download_start_ns_));
    LOG("download success {}", component.name);
  }
  const std::string total = std::to_string(TotalBytes());
  SendStatus("active", 100, total, total);
  config.current_component.Set("");
  return true;
}

bool Install::DoDownload(const std::wstring& path, const data::Component& component) {
  GlobalConfig& config = GlobalConfig::Instance();
  if (WaitWhilePaused() == 2) {
    config.install_error_code = kInstallCancelled;
    return false;
  }
  landed_md5_.clear();
  const int result = DownloadWithRetry(path, component);
  if (result == teemo::CANCELED) {
    config.install_error_code = kInstallCancelled;
    return false;
  }
  if (result != teemo::SUCCESSED) {
    landed_md5_.clear();
    config.install_error_code = kDownloadFailed;
    config.detail_code_0 = result;
    LOG("curl download error, code: {} url: {}", result, component.url);
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) DeleteFileW(path.c_str());
    const auto type = static_cast<std::int32_t>(component.type);
    // The list's size bounds the body (0: the list gives none), so a server that keeps sending
    // fails here instead of filling the disk before the MD5 check; one that drips fails once it
    // has stayed below any useful speed as long as the watchdog lets the kit.
    const HttpResult http = WinHttpDownload(
        component.url, path, [this, &component, type](double percent) { OnDownloadProgress(percent, component.size, type); },
        std::nullopt, component.size, {static_cast<std::uint32_t>(StallWatchdog::kLeastUsefulSpeed), kFallbackLowSpeedWindowMs});
    if (http.Failed()) {
      config.detail_code_1 = http.error_code;
      config.detail_code_2 = http.http_code;
      LOG("winhttp download error, httpcode {}, errorcode {}", http.http_code, http.error_code);
      return false;
    }
    config.install_error_code = kInstallOk;
    config.detail_code_0 = 0;
  }
  return WaitForFileLanded({path});
}

int Install::DownloadWithRetry(const std::wstring& path, const data::Component& component) {
  std::atomic<bool> restart{false};
  std::atomic<double> nudge{0.0};
  const std::string target = WideToUtf8(path);
  // The listed size bounds the archive (0: the list gives none).
  downloader_->setMaxFileSize(component.size);
  for (int attempt = 1;; ++attempt) {
    std::atomic<int> result{teemo::UNKNOWN_ERROR};
    // Each attempt hashes the archive from its first byte, what an earlier one left included.
    Md5Context md5;
    auto transfer = downloader_->start(
        component.url, target, [&result](teemo::Result value) { result = value; },
        [this, &component, &nudge](std::int64_t total, std::int64_t downloaded) {
          OnTeemoProgress(total, downloaded, component, nudge);
        },
        [this, &nudge, &restart](std::int64_t speed) {
          if (SpeedBasedRetryStrategy(speed, nudge)) restart = true;
        },
        [&md5](const char* data, std::size_t size) { md5.Update(data, size); });
    SetTransfer(transfer);
    // Stop reads the control word before it looks for a transfer: one of the two ends this one.
    if (UserControl() == 2) downloader_->stop();
    transfer.wait();
    LOG("download {} times, result {}\n", attempt, result.load());
    if (result == teemo::SUCCESSED) {
      const Md5Context::Digest digest = md5.Finish();
      landed_md5_ = ToHexUpper(digest.data(), digest.size());
      return teemo::SUCCESSED;
    }
    // A stop by the user ends the component; a stop by the watchdog is one more failed attempt.
    if (result == teemo::CANCELED && (!restart || UserControl() == 2)) return teemo::CANCELED;
    const bool restarted = result == teemo::CANCELED;
    restart = false;
    downloader_->stop();
    if (!PauseBetweenAttempts()) return teemo::CANCELED;
    if (attempt == kKitAttempts) return restarted ? teemo::NETWORK_FAILED : result.load();
  }
}

bool Install::PauseBetweenAttempts() {
  for (DWORD waited = 0; waited < kAttemptPauseMs; waited += kAttemptPauseStepMs) {
    if (WaitWhilePaused() == 2) return false;
    Sleep(kAttemptPauseStepMs);
  }
  return WaitWhilePaused() != 2;
}

bool Install::SpeedBasedRetryStrategy(std::int64_t speed, std::atomic<double>& nudge) {
  const StallWatchdog::Decision decision = StallWatchdog::Process().OnSpeed(speed, nudge);
  teemo::Teemo* kit = Downloader();
  // A transfer the user paused or stopped is theirs: the watchdog neither resumes nor restarts it.
  if (!kit || decision.action == StallWatchdog::Action::kNone || UserControl() != 0) return false;
  if (decision.action == StallWatchdog::Action::kRestart) {
    LOG("restart teemo");
    kit->stop();
    return true;
  }
  LOG("resume teemo {} times", decision.resumes);
  kit->pause();
  Sleep(kStallResumePauseMs);
  if (UserControl() == 0) kit->resume();
  return false;
}

void Install::OnTeemoProgress(std::int64_t total, std::int64_t downloaded, const data::Component& component,
                              const std::atomic<double>& nudge) {
  teemo::Teemo* kit = Downloader();
  const teemo::TransferState state = kit ? kit->state() : teemo::IDLE;
  if (state == teemo::RUNNING) {
    const double percent = total > 0 ? static_cast<double>(downloaded) * 100.0 / static_cast<double>(total) : 0.0;
    const double shown = nudge.load() + percent > kNudgeCeiling ? percent : nudge.load() + percent;
    OnDownloadProgress(shown, component.size, static_cast<std::int32_t>(component.type));
  } else if (state == teemo::PAUSED && paused_status_pending_.exchange(false)) {
    SendStatus("paused", 0, "", "");
  }
}

void Install::OnDownloadProgress(double percent, std::uint64_t size, std::int32_t type) {
  if (!SetState(kStateDownloading)) return;  // a late report after the run ended
  if (!ProgressThrottle::Process().Due(GetTickCount64())) return;
  // A route that knows no total may report NaN or infinity: that is no progress.
  const double known = std::isfinite(percent) ? std::clamp(percent, 0.0, 100.0) : 0.0;
  const double done = known / 100.0 * static_cast<double>(size) + static_cast<double>(finished_bytes_.load());
  const double fraction = TotalBytes() > 0 ? std::clamp(done / static_cast<double>(TotalBytes()), 0.0, 1.0) : 0.0;
  SendStatus("active", static_cast<float>(fraction * 100.0), std::to_string(static_cast<std::uint64_t>(std::max(done, 0.0))),
             std::to_string(TotalBytes()));
  InstallCtrlMessage message = InstallCtrlMessage::Code(kStateDownloading);
  message.type = type;
  message.percent = fraction * 100.0;
  Deliver(message);
}

void Install::Stop() {
  SetUserControl(2, true);
  teemo::Teemo* kit = Downloader();
  if (!kit) return;
  if (kit->state() != teemo::IDLE) kit->stop();
  std::shared_future<teemo::Result> transfer;
  {
    std::lock_guard lock(transfer_mutex_);
    transfer = transfer_;
  }
  if (transfer.valid()) transfer.wait();
}

void Install::Pause() {
  SetUserControl(1, false);
  teemo::Teemo* kit = Downloader();
  if (kit && kit->state() == teemo::RUNNING) {
    kit->pause();
    paused_status_pending_ = true;
  }
}

void Install::Resume() {
  SetUserControl(0, true);
  teemo::Teemo* kit = Downloader();
  if (kit && kit->state() == teemo::PAUSED) kit->resume();
}
