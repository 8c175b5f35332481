/*
 * Turns log statements into lines of a text file without making the logging thread wait for the
 * disk. LogMessage gathers the text and passes it on in its destructor; Logger::Write stamps it
 * and queues a Record. Run, on the writer thread, takes the whole queue under the lock, then
 * formats and writes it unlocked. The first call of Instance starts that thread. Setting
 * sdk_logger_gone both silences new statements and tells Run to finish.
 */
#include "report/utils/log/log.h"

#include <windows.h>

#include <fmt/chrono.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

#include "common/base/text_util.h"

#include "report/utils/telvar_utils.h"

namespace Telvar {

std::atomic<bool> sdk_log_off{false};
std::atomic<bool> sdk_logger_gone{false};

namespace {

// Holds its own copies of the texts, since the writer formats it after the logging statement has
// ended.
struct Record {
  int level = 0;
  std::string source_file;
  std::string function;
  int line = 0;
  std::uint32_t thread_id = 0;
  std::wstring message;
  std::tm local{};
  int millisecond = 0;
};

const char* LevelName(int level) {
  switch (level) {
    case 2: return "Warn";
    case 3: return "Error";
    default: return "Info";
  }
}

void StampNow(std::tm& local, int& millisecond) {
  // One clock reading supplies both parts, so they cannot disagree across a second boundary:
  // 1700000000123 gives second 1700000000 and millisecond 123.
  const std::int64_t ms = utils::UnixTimeMs();
  local = fmt::localtime(static_cast<std::time_t>(ms / 1000));
  millisecond = static_cast<int>(ms % 1000);
}

std::string FormatTime(const std::tm& t, int millisecond) {
  char text[64];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d:%03d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec, millisecond);
  return text;
}

std::string BaseName(const std::string& path) {
  const auto cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string FormatRecord(const Record& r) {
  char header[512];
  // Long file and function names can fill the buffer; snprintf then cuts the header at 511
  // characters. The message is appended separately and keeps its full length.
  std::snprintf(header, sizeof(header), " [tid=%d][%s][%s:%s@:%d] ", static_cast<int>(r.thread_id), LevelName(r.level),
                BaseName(r.source_file).c_str(), r.function.c_str(), r.line);
  return FormatTime(r.local, r.millisecond) + header + WideToUtf8(r.message) + "\n";
}

std::string Cut259(const char* text) {
  // Null counts as empty text, as constructing a std::string from a null pointer is undefined.
  std::string value = text ? text : "";
  if (value.size() > 259) value.resize(259);
  return value;
}

// The log file through the platform's file calls (it is a Windows path).
class LogFile final {
 public:
  explicit LogFile(const std::wstring& path, bool truncate) {
    handle_ = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          truncate ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) return;
    LARGE_INTEGER zero{};
    // OPEN_ALWAYS leaves the pointer at the start of an existing file, where writing would
    // overwrite the earlier lines.
    SetFilePointerEx(handle_, zero, nullptr, FILE_END);
  }
  ~LogFile() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  void Write(const std::string& text) {
    if (handle_ == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(handle_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }
  // -1 when the file is not open.
  long long Position() const {
    // Answers with the size of the file rather than the handle's pointer, which is what the
    // rotation check needs.
    if (handle_ == INVALID_HANDLE_VALUE) return -1;
    LARGE_INTEGER size{};
    return GetFileSizeEx(handle_, &size) ? size.QuadPart : -1;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace

// Shared by the logger and its writer thread. The mutex guards the queue; path needs no lock
// because it is set before the thread starts and not changed afterwards.
struct Logger::State {
  std::wstring path;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::unique_ptr<Record>> queue;
};

namespace {

void Run(std::shared_ptr<Logger::State> state) {
  auto file = std::make_unique<LogFile>(state->path, false);
  for (;;) {
    std::deque<std::unique_ptr<Record>> batch;
    {
      std::unique_lock lock(state->mutex);
      while (state->queue.empty() && !sdk_logger_gone.load()) state->wake.wait_for(lock, std::chrono::seconds(1));
      // The swap empties the shared queue in one step, so logging threads are not held up while
      // the batch is formatted and written.
      batch.swap(state->queue);
    }
    for (const auto& record : batch) file->Write(FormatRecord(*record));
    if (sdk_logger_gone.load()) break;
    // Tested once a batch is written, so the file can exceed 8388608 bytes by part of that batch.
    // A file that could not be opened reports -1 and does not rotate here.
    if (file->Position() > static_cast<long long>(Logger::kRotateBytes)) {
      // The handle has to be closed first: it was opened without delete sharing, so the rename
      // would fail.
      file.reset();
      Logger::RotateFile(state->path);
      // Truncating makes the new log start empty even when the old file could not be moved away.
      file = std::make_unique<LogFile>(state->path, true);
    }
  }
  std::tm local{};
  int millisecond = 0;
  StampNow(local, millisecond);
  file->Write(FormatTime(local, millisecond) + " End...\n");
  const bool rotate = file->Position() > static_cast<long long>(Logger::kRotateBytes);
  file.reset();
  if (rotate) Logger::RotateFile(state->path);
}

// Ends the logger when the process exits: destroyed with the other statics.
struct ExitStop {
  Logger& logger;
  ~ExitStop() { logger.StopWriter(); }
};

}  // namespace

Logger& Logger::Instance() {
  // Never destroyed: a statement that found logging active may still reach it while the process
  // exits. Its writer is stopped and joined at exit instead.
  static auto* logger = new Logger;
  static const ExitStop exit_stop{*logger};
  return *logger;
}

Logger::Logger() : state_(std::make_shared<State>()) { Start(); }

void Logger::StopWriter() {
  // Set before the notify, so that the woken writer finds the flag and leaves its wait loop.
  sdk_logger_gone.store(true);
  {
    // With the lock held, the writer is either asleep or yet to test the flag, so the wake-up
    // cannot fall between its test and its wait.
    std::lock_guard lock(state_->mutex);
    state_->wake.notify_all();
  }
  if (writer_.joinable()) writer_.join();
}

void Logger::Start() {
  wchar_t module[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, module, MAX_PATH);
  wchar_t full[MAX_PATH] = {};
  GetFullPathNameW(module, MAX_PATH, full, nullptr);
  std::wstring path = full;
  const auto cut = path.rfind(L'\\');
  // C:\App\tool.exe gives C:\App\telvar_report.log. The path must be stored before the thread
  // below starts, as Run opens it first.
  path = (cut == std::wstring::npos ? std::wstring() : path.substr(0, cut)) + L"\\telvar_report.log";
  state_->path = path;
  // Joined at exit (StopWriter); it uses only the state it shares and the file it opens.
  writer_ = std::thread(Run, state_);
  // Calls Write directly instead of TELVAR_LOG: the constructor runs inside the static
  // initialisation in Instance, which LogMessage would enter again.
  Write(0, __FILE__, "Telvar::Logger::Start", __LINE__, GetCurrentThreadId(), L"Start...");
}

void Logger::Write(int level, const char* source_file, const char* function, int line, std::uint32_t thread_id,
                   std::wstring message) {
  auto record = std::make_unique<Record>();
  record->level = level;
  record->source_file = Cut259(source_file);
  record->function = Cut259(function);
  record->line = line;
  record->thread_id = thread_id;
  record->message = std::move(message);
  // Taken on the calling thread, so the line shows when the statement ran, not when the batch was
  // written.
  StampNow(record->local, record->millisecond);
  {
    std::lock_guard lock(state_->mutex);
    state_->queue.push_back(std::move(record));
  }
  state_->wake.notify_one();
}

void Logger::RotateFile(const std::wstring& log_path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  // With no log to move, the older backup is kept.
  if (!GetFileAttributesExW(log_path.c_str(), GetFileExInfoStandard, &data)) return;
  const std::wstring backup = log_path + L".bak";
  // MoveFileW does not replace an existing target, so the old backup has to go first.
  DeleteFileW(backup.c_str());
  MoveFileW(log_path.c_str(), backup.c_str());
}

LogMessage::LogMessage(int level, const char* source_file, const char* function, int line)
    : level_(level), source_file_(source_file), function_(function), line_(line), thread_id_(GetCurrentThreadId()) {
  if (LogActive()) message_.reserve(512);
}

LogMessage::~LogMessage() {
  // Tested again because logging may have been switched off since the statement began; the text
  // gathered so far is then dropped.
  if (!LogActive()) return;
  Logger::Instance().Write(level_, source_file_, function_, line_, thread_id_, std::move(message_));
}

LogMessage& LogMessage::operator<<(const char* utf8) {
  if (LogActive() && utf8) message_ += Utf8ToWide(utf8);
  return *this;
}

LogMessage& LogMessage::operator<<(const std::string& utf8) {
  if (LogActive()) message_ += Utf8ToWide(utf8);
  return *this;
}

}  // namespace Telvar
