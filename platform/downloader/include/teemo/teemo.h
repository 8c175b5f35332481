// The teemo downloader kit: a resumable, multi-connection HTTP(S) download of one URL into one
// file, over libcurl.
//
// A `Teemo` object runs at most one transfer at a time. `start` returns at once; the transfer
// runs on a kit thread (which calls every callback, in order) and on its connection workers.
// The data goes to "<target>.teemo_part" with its resume state in "<target>.teemo_state" (flushed,
// once a second: it survives a crash of the machine) and "<target>.teemo_live0" and "...1" (after
// every MiB per connection, unflushed: it survives a killed process and holds within the boot it
// was written in); the target itself appears, by rename, only when the download is complete. A later
// `start` with the same URL and target continues from what the state files prove to be on disk,
// when the server's validator (ETag, else Last-Modified) and size are unchanged; a download
// without ranges keeps nothing. Two transfers never share a target: the second ends with ALREADY_DOWNLOADING.
//
// Threads: `start`, `setThreadNum` and the destructor from one owning thread; `stop`, `pause`,
// `resume` and `state` from any thread, including from inside a callback. The destructor stops
// and joins a running transfer, so it must not run inside a callback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>

namespace teemo {

// Outcome of one transfer. 0 and 12 are what callers tell apart; the others name the failure.
enum Result : int {
  SUCCESSED = 0,
  UNKNOWN_ERROR = 1,
  INVALID_URL = 2,
  INVALID_TARGET_FILE_PATH = 3,
  ALREADY_DOWNLOADING = 4,
  NETWORK_FAILED = 5,         // connect, TLS or transfer failed after the kit's own retries
  HTTP_STATUS_ERROR = 6,      // the server answered 400 or above
  REMOTE_FILE_CHANGED = 7,    // size or validator changed during the transfer
  INCOMPLETE_RESPONSE = 8,    // the body ended before its announced length
  OPEN_TARGET_FILE_FAILED = 9,
  WRITE_TARGET_FILE_FAILED = 10,
  RENAME_TARGET_FILE_FAILED = 11,
  CANCELED = 12,
  INSECURE_REDIRECT = 13,     // an https URL redirected to plain http (never followed)
  FILE_TOO_LARGE = 14,        // the remote file is larger than the limit set for it
};

const char* ResultToString(Result result);

// State of the current transfer.
enum TransferState : int { IDLE = 0, RUNNING = 1, PAUSED = 2 };

using ResultFunctor = std::function<void(Result)>;
// (total bytes, downloaded bytes); total is 0 while the size is unknown.
using ProgressFunctor = std::function<void(std::int64_t total, std::int64_t downloaded)>;
// Bytes per second over the last second; reported once a second (of the platform clock, which
// tests may drive) while the transfer runs, never while it is paused.
using SpeedFunctor = std::function<void(std::int64_t bytes_per_second)>;
// The downloaded file's bytes in order from the first, each once, read back from the file as its
// finished start grows while the connections fill the rest (so a digest of the file is ready
// moments after its last byte); called on a kit thread of its own. Every byte has passed through
// before a SUCCESSED result; a transfer that continues a partial download passes the file from
// its first byte again.
using ContentFunctor = std::function<void(const char* data, std::size_t size)>;
// One line of the kit's log (a resume it cannot fully check, a target already being downloaded).
using LogFunctor = std::function<void(const std::string& line)>;

class Transfer;

class Teemo final {
 public:
  static constexpr int kMinThreadNum = 1;
  static constexpr int kMaxThreadNum = 100;

  Teemo();
  ~Teemo();
  Teemo(const Teemo&) = delete;
  Teemo& operator=(const Teemo&) = delete;

  // Number of connections for the next transfer, 1 to 100; refused while a transfer runs.
  bool setThreadNum(int thread_num);
  int threadNum() const;
  // Where the next transfers' log lines go, on the kit thread; without one, to standard error.
  void setLogFunctor(LogFunctor log_functor);
  // The largest file the next transfers accept (0: any size): a larger remote file ends the
  // transfer with FILE_TOO_LARGE before it is written, or, when its size is not announced, as
  // soon as the body passes the limit.
  void setMaxFileSize(std::uint64_t bytes);

  // Starts downloading `url` into `target_file_path` (UTF-8; a Windows path of the system root
  // or a host path). The result functor is called once, before the future becomes ready. A start
  // while a transfer is still running yields ALREADY_DOWNLOADING.
  std::shared_future<Result> start(const std::string& url, const std::string& target_file_path,
                                   ResultFunctor result_functor, ProgressFunctor progress_functor,
                                   SpeedFunctor speed_functor, ContentFunctor content_functor = nullptr);

  // Ends the current transfer with CANCELED; its partial file and state stay for a later start.
  // Returns at once; wait on the future for the end.
  void stop();
  void pause();
  void resume();
  TransferState state() const;

  // HTTP status of the last response the current (or last) transfer saw; 0 when none.
  long lastHttpCode() const;
  // libcurl's code (a CURLcode) of the last request of the current (or last) transfer that failed
  // below HTTP (name lookup, connection, TLS certificate, ...); 0 when none did.
  int lastNetworkError() const;

 private:
  mutable std::mutex mutex_;
  int thread_num_ = 1;
  std::uint64_t max_file_size_ = 0;
  LogFunctor log_functor_;
  std::shared_ptr<Transfer> transfer_;
};

}  // namespace teemo
