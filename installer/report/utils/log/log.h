// The analytics SDK's own debug log "telvar_report.log" beside the executable. Telvar::LogMessage
// collects one statement (TELVAR_LOG(level) << ...) and hands it to Telvar::Logger when it ends;
// one writer thread writes records in batches and rotates the file above 8 MiB. Logging is
// active only until sdk_log_off is set (SDK started without debug) or the logger is gone (exit);
// while it is off nothing is formatted and no file or thread is created.
// The logger is never destroyed (a statement may reach it while the process exits); at exit it
// marks itself gone and joins its writer, which writes its " End..." line and touches nothing
// but the state it shares and its file. Any thread may log.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace Telvar {

extern std::atomic<bool> sdk_log_off;
extern std::atomic<bool> sdk_logger_gone;

inline bool LogActive() { return !sdk_log_off.load() && !sdk_logger_gone.load(); }

class Logger final {
 public:
  static Logger& Instance();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  void Write(int level, const char* source_file, const char* function, int line, std::uint32_t thread_id,
             std::wstring message);

  // Moves the log to its name with ".bak" appended, replacing an older one.
  static void RotateFile(const std::wstring& log_path);
  static constexpr std::uint64_t kRotateBytes = 0x800000;

  struct State;

  // At process exit: logging ends and the writer, having written what was queued, is joined.
  void StopWriter();

 private:
  Logger();
  ~Logger() = default;
  void Start();

  std::shared_ptr<State> state_;
  std::thread writer_;
};

class LogMessage final {
 public:
  LogMessage(int level, const char* source_file, const char* function, int line);
  ~LogMessage();
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  LogMessage& operator<<(const char* utf8);
  LogMessage& operator<<(const std::string& utf8);

 private:
  int level_;
  const char* source_file_;
  const char* function_;
  int line_;
  std::uint32_t thread_id_;
  std::wstring message_;
};

}  // namespace Telvar

#define TELVAR_LOG(level) ::Telvar::LogMessage((level), __FILE__, __func__, __LINE__)
