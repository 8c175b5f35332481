// The installer's asynchronous file logger. One process-wide instance (Logger::Instance) writes
// "<temp>\Halvex\Corvane\<name>.log": a log call formats its line on the calling thread
// (timestamp, thread id, process id, function name, message) and queues it; one writer thread
// owned by the logger writes the queued lines in order, each followed by a line feed and handed
// to the system at once. Start runs once per process on the main thread before other threads
// exist; Stop runs last at shutdown, writes what is still queued and joins the writer (for the
// process's instance also at exit, if nothing called it). Any thread may log; calls before Start
// or after Stop are dropped. The process's instance is never destroyed, so a thread that ends
// unjoined may still log while the process exits. The log folder and file are
// never reached through a link: a link in their place is replaced by a real folder or file.
// Processes may share one log: opened for appending, each line lands whole at the file's end.
//
// Log through the macro, which captures the plain function name and the calling thread:
//   LOG("download {} failed: {}", name, code);
#pragma once

#include <fmt/format.h>
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <ios>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>

// Where a log call was made; only `function` (the unqualified name, as __func__ gives it) is
// printed.
struct LogLocation {
  std::source_location where;
  const char* function;
};

#define LOG_LOCATION() (::LogLocation{std::source_location::current(), __func__})
#define LOG(format, ...) \
  (::Logger::Instance().Log(format, LOG_LOCATION(), ::GetCurrentThreadId() __VA_OPT__(, ) __VA_ARGS__))

class Logger final {
 public:
  // The process-wide logger, created on first use.
  static Logger& Instance();

  // A stand-alone logger (tests); the installer uses Instance().
  Logger() = default;
  // Stops the logger if it still runs, so its writer is always joined.
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Opens "<name>.log" in the log folder (std::ios::app appends, otherwise the file is
  // truncated), starts the writer and queues the start banner. Only the first call does anything.
  void Start(std::string_view name, std::ios_base::openmode mode);

  template <typename... Args>
  void Log(fmt::format_string<Args...> format, const LogLocation& location, DWORD thread_id, Args&&... args) {
    if (!running_.load()) return;
    const fmt::string_view text = format;
    LogRuntime(std::string_view(text.data(), text.size()), fmt::make_format_args(args...), location, thread_id);
  }

  // As Log, with a format text only known at run time; a malformed format is written as it is.
  void LogRuntime(std::string_view format, fmt::format_args args, const LogLocation& location, DWORD thread_id);

  // Queues `text` as one whole line (no prefix) while the logger runs.
  void EnqueueLine(std::string text);

  // Writes a line of the usual form to the file at once, past the queue, for code that runs
  // while the process is crashing: it neither allocates nor waits for a lock, and the line is in
  // the file before the process ends (lines still queued may follow it). The local time is the
  // UTC offset found at Start applied to the clock. Dropped before Start and after Stop; what
  // does not fit in one FixedLine is cut.
  void WriteLineNow(std::string_view function, std::string_view message, DWORD thread_id);

  // Writes what is queued, the end banner, and closes the file. Later calls do nothing.
  void Stop();

  // The log file's Windows path; empty before Start.
  std::wstring FilePath() const;

  // "[MM-DD hh:mm:ss.mmm] " in local time, now or at `ticks` (100 ns units since 1970).
  static std::string FormatTimestamp();
  static std::string FormatTimestampAt(std::int64_t ticks);

 private:
  void StartOnce(std::string_view name, std::ios_base::openmode mode);
  void WriterLoop();
  void WriteLines(std::deque<std::string>& lines);

  std::wstring file_path_;
  // Written by Start and Stop; read without a lock by WriteLineNow.
  std::atomic<HANDLE> file_{INVALID_HANDLE_VALUE};
  DWORD process_id_ = 0;
  std::int64_t local_offset_ticks_ = 0;  // local time minus UTC at Start, 100 ns units
  std::atomic<bool> running_{false};
  std::mutex queue_mutex_;
  std::condition_variable queue_signal_;
  std::thread writer_;
  std::once_flag start_once_;
  std::deque<std::string> queue_;
};

// A log call captured now and written later, with the thread id of the moment it was made.
class LogRecord final {
 public:
  LogRecord(std::string_view format, DWORD thread_id, const LogLocation& location)
      : format_(format), thread_id_(thread_id), location_(location) {}

  template <typename... Args>
  void Emit(const Args&... args) const {
    Logger::Instance().LogRuntime(format_, fmt::make_format_args(args...), location_, thread_id_);
  }

 private:
  std::string_view format_;
  DWORD thread_id_;
  LogLocation location_;
};
