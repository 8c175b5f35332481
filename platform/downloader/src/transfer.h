// One download of one URL into one file: the kit thread probes the server, locks the partial
// file, restores or lays out the segment plan, runs the connection workers and, while they run,
// reports progress and speed and saves the durable resume state once a second (a LiveSaver saves
// the live one after every few MiB the workers write); a LandedReader passes the file's finished start
// to the content functor meanwhile. At the end it renames the partial file into place (or
// removes what cannot be continued) and reports the result.
//
// Owned by `Teemo` (shared); the destructor joins every thread. `Stop`, `Pause`, `Resume` and
// `State` are safe from any thread, including the kit thread inside a callback.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "connection.h"
#include "landed_reader.h"
#include "live_saver.h"
#include "live_state_file.h"
#include "resume_state.h"
#include "segment_plan.h"
#include "teemo/teemo.h"

namespace teemo {

class Transfer final {
 public:
  struct Settings {
    int connections = 1;
    std::uint64_t max_file_size = 0;  // 0: any
    LogFunctor on_log;
  };
  struct Callbacks {
    ResultFunctor on_result;
    ProgressFunctor on_progress;
    SpeedFunctor on_speed;
    ContentFunctor on_content;
  };

  Transfer(std::string url, std::string target, Settings settings, Callbacks callbacks);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  std::shared_future<Result> Start();
  void Stop();
  void Pause();
  void Resume();
  TransferState State() const;
  bool Finished() const;
  bool OnKitThread() const;
  long LastHttpCode() const { return last_http_code_; }
  int LastNetworkError() const { return last_network_error_; }

 private:
  // What the first request found out about the remote file.
  struct Remote {
    std::string url;  // after redirects
    bool ranges = false;
    std::optional<std::uint64_t> total;
    std::string etag;
    std::string last_modified;
  };

  // Whether a response carries the remote file's validator (ETag, else Last-Modified).
  static bool SameValidator(const Remote& remote, const ResponseInfo& response);

  void Run();
  Result Download();
  std::variant<Remote, Result> Probe(Connection& connection);
  // Opens the partial file and takes its lock, which covers the state file too, for the rest of
  // the transfer; ALREADY_DOWNLOADING when another transfer holds it.
  Result OpenLockedPart();
  Result PrepareRangedFile(const Remote& remote);
  Result PrepareStreamFile();
  // Passes the whole file through the content functor (when there is one) before it counts as
  // downloaded.
  Result PassContent();
  Result Finish(const Remote& remote);
  void RangedWorker(Connection& connection, const Remote& remote);
  void StreamWorker(Connection& connection, const Remote& remote);
  void RunWorkers(const Remote& remote);
  std::uint64_t Downloaded() const;
  void SaveState(const Remote& remote);
  void SaveLiveState(const Remote& remote);
  // The saved state to continue from: the durable one, or the live one when it is valid and
  // further on.
  std::optional<ResumeState> LoadState(const Remote& remote) const;
  void RemoveState();
  bool WriteAt(const char* data, std::uint64_t size, std::uint64_t offset);
  // Starts the disk writing [from, to) once that is a step long; moves `from` on.
  void StartWriteback(std::uint64_t& from, std::uint64_t to);

  void Log(const std::string& line) const;
  // Keeps a failure below HTTP (name lookup, connection, TLS), which NETWORK_FAILED does not tell apart.
  void NoteNetworkError(const FetchOutcome& outcome);
  void Fail(Result result);
  bool ShouldAbort() const { return stop_requested_ || failed_ || paused_; }
  // Waits while paused; false when the transfer is ending.
  bool WaitWhilePaused();
  // Sleeps before a retry; false when the transfer is ending.
  bool Backoff(int failures);
  void WakeConnections();

  const std::string url_;
  const std::string target_text_;
  const Settings settings_;
  const int connection_count_;
  Callbacks callbacks_;

  std::filesystem::path target_;
  std::filesystem::path part_path_;
  std::filesystem::path state_path_;
  std::filesystem::path live_base_;
  int fd_ = -1;

  CurlShare share_;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::unique_ptr<SegmentPlan> plan_;
  // Reads the file back for the content functor; set while the workers run and at the end.
  std::unique_ptr<LandedReader> reader_;
  std::atomic<std::uint64_t> stream_written_{0};
  std::atomic<bool> stream_complete_{false};
  // Save the live state while the workers of a ranged download run.
  std::unique_ptr<LiveStateFile> live_file_;
  std::unique_ptr<LiveSaver> live_saver_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> failed_{false};
  std::atomic<bool> finished_{false};
  Result failure_ = UNKNOWN_ERROR;
  int workers_running_ = 0;
  std::atomic<long> last_http_code_{0};
  std::atomic<int> last_network_error_{0};  // a CURLcode

  std::promise<Result> promise_;
  std::shared_future<Result> future_;
  std::thread thread_;
  std::vector<std::thread> workers_;
};

}  // namespace teemo
