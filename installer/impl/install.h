// Install: the engine of a first installation. Main runs the download stage (component list,
// cached archives, downloads with retries, a stall watchdog and a WinHTTP fallback, MD5 checks)
// and the install stage (the component installation steps of InstallImpl), each failure ending
// through BadExit. Stop, Pause and Resume act on the user-control word and on the running
// transfer.
//
// Ownership: the front end owns the engine; the engine owns its OTable store and its downloader.
// Threads: Main and the stages on the engine thread; the downloader's callbacks (progress,
// watchdog) on its own threads; Stop, Pause and Resume on any thread (never inside a downloader
// callback). The component list and the totals are written on the engine thread before any
// download starts and only read afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/data/client_update_info.h"
#include "common/oem_table.h"
#include "impl/install_impl.h"
#include "teemo/teemo.h"

// Moves the components this run installs to the front, in their order, and returns the new end:
// the store client always; the engine and the image with engine type 1; the mini-program runtime
// with engine type 2 or client type 4; nothing else.
std::vector<data::Component>::iterator RemoveUnselectedComponents(std::vector<data::Component>::iterator first,
                                                                 std::vector<data::Component>::iterator last,
                                                                 int engine_type, int client_type);

// The downloader's connection count for a hardware concurrency of `hardware`: 1 below 1, the
// count itself up to 100, else `current` (the kit's setting stays).
int DownloadThreadCount(unsigned hardware, int current);

class Install : public InstallImpl {
 public:
  explicit Install(std::weak_ptr<IInstallNotify> notify);
  ~Install() override;

  int Main() override;
  void Stop() override;
  void Pause() override;
  void Resume() override;

  // Erases the unselected components; returns how many went.
  static std::size_t FilterComponents(std::vector<data::Component>& components, int engine_type, int client_type);

 protected:
  int DownloadStage();
  int InstallStage();
  bool RequestCompInfo();
  std::optional<data::ClientUpdateInfo> FetchCompInfo();
  bool CheckComponentCache();
  void NotifyDownloadInit();
  void NotifyDownloadComplete();

  bool Download();
  bool DoDownload(const std::wstring& path, const data::Component& component);
  int DownloadWithRetry(const std::wstring& path, const data::Component& component);
  // The watchdog for one speed report; true asks for a restart of the transfer.
  bool SpeedBasedRetryStrategy(std::int64_t speed, std::atomic<double>& nudge);
  void OnTeemoProgress(std::int64_t total, std::int64_t downloaded, const data::Component& component,
                       const std::atomic<double>& nudge);
  void OnDownloadProgress(double percent, std::uint64_t size, std::int32_t type);

  std::uint64_t TotalBytes() const { return total_bytes_; }

 private:
  // The 2 s pause after a failed attempt; false when the user stopped meanwhile (a pause holds
  // it until resumed or stopped).
  bool PauseBetweenAttempts();
  teemo::Teemo* Downloader() const { return kit_.load(); }
  void SetTransfer(std::shared_future<teemo::Result> transfer);

  std::uint64_t total_bytes_ = 0;
  std::atomic<std::uint64_t> finished_bytes_{0};
  bool info_from_store_ = false;
  std::atomic<bool> paused_status_pending_{false};
  oem::OemTable oem_table_;
  std::unique_ptr<teemo::Teemo> downloader_;
  std::atomic<teemo::Teemo*> kit_{nullptr};
  std::mutex transfer_mutex_;
  std::shared_future<teemo::Result> transfer_;
  // The MD5 of the archive the kit's last successful transfer wrote, hashed as it landed; empty
  // when the archive came another way.
  std::string landed_md5_;
};
