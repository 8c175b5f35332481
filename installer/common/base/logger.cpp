#include "common/base/logger.h"

#include <fmt/chrono.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <exception>

#include "common/base/clock_ticks.h"
#include "common/base/file_helper.h"
#include "common/base/fixed_line.h"
#include "common/base/text_util.h"

namespace {

const std::string kRule(65, '=');

bool IsRealFolder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Makes `path` a real folder: whatever else stands there (a file, or a link to anything) is
// removed first (the link itself, never its target), then the folder is created when missing.
void MakeRealFolder(const std::wstring& path) {
  // DeleteFileW never removes a real folder; it takes a file or a link in the folder's place.
  DeleteFileW(path.c_str());
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    RemoveDirectoryW(path.c_str());  // a folder link that DeleteFileW leaves
  }
  if (!IsRealFolder(GetFileAttributesW(path.c_str()))) CreateDirectoryW(path.c_str(), nullptr);
}

std::wstring TempFolder() {
  std::wstring folder = GetTempDirectory();
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  return folder;
}

// Opens the log file without following a link at its path; a link there is removed first.
// Appending, the handle has append access only: every write lands at the file's end as it is at
// that moment, so the lines of other processes sharing the log are neither overwritten nor split
// (each line goes out in one write).
HANDLE OpenLogFile(const std::wstring& path, bool append) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) DeleteFileW(path.c_str());
  return CreateFileW(path.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                     nullptr);
}

using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;

// Seconds since 1970 of the calendar time in `t`, read as if it were UTC.
std::int64_t CalendarSeconds(const std::tm& t) {
  using namespace std::chrono;
  const sys_days day = year(t.tm_year + 1900) / month(static_cast<unsigned>(t.tm_mon + 1)) /
                       static_cast<unsigned>(t.tm_mday);
  return day.time_since_epoch().count() * 86400LL + t.tm_hour * 3600LL + t.tm_min * 60LL + t.tm_sec;
}

// Local time minus UTC now, in 100 ns units.
std::int64_t LocalOffsetTicks() {
  const std::time_t now = std::time(nullptr);
  return (CalendarSeconds(fmt::localtime(now)) - CalendarSeconds(fmt::gmtime(now))) * 10'000'000LL;
}

// "[MM-DD hh:mm:ss.mmm] " of a local time given as ticks since 1970, by arithmetic alone.
void AppendTimestamp(FixedLine& line, std::int64_t local_ticks) {
  using namespace std::chrono;
  const sys_time<Ticks> local{Ticks(local_ticks)};
  const sys_days day = floor<days>(local);
  const year_month_day date{day};
  const hh_mm_ss time{floor<milliseconds>(local - day)};
  line.Append("[").AppendDecimal(static_cast<unsigned>(date.month()), 2).Append("-");
  line.AppendDecimal(static_cast<unsigned>(date.day()), 2).Append(" ");
  line.AppendDecimal(static_cast<std::uint64_t>(time.hours().count()), 2).Append(":");
  line.AppendDecimal(static_cast<std::uint64_t>(time.minutes().count()), 2).Append(":");
  line.AppendDecimal(static_cast<std::uint64_t>(time.seconds().count()), 2).Append(".");
  line.AppendDecimal(static_cast<std::uint64_t>(time.subseconds().count()), 3).Append("] ");
}

}  // namespace

Logger& Logger::Instance() {
  // Never destroyed: a thread that ends unjoined may still log while the process exits. The
  // file is flushed and closed by Stop (at shutdown, and at exit for a process that never
  // called it), after which logging does nothing.
  static Logger* const logger = [] {
    std::atexit([] { logger->Stop(); });
    return new Logger;
  }();
  return *logger;
}

Logger::~Logger() { Stop(); }

void Logger::Start(std::string_view name, std::ios_base::openmode mode) {
  std::call_once(start_once_, [&] { StartOnce(name, mode); });
}

void Logger::StartOnce(std::string_view name, std::ios_base::openmode mode) {
  process_id_ = GetCurrentProcessId();
  local_offset_ticks_ = LocalOffsetTicks();
  const std::wstring temp = TempFolder();
  if (!temp.empty()) {
    EnsureDirectory(temp);
    std::wstring folder = temp;
    for (const wchar_t* part : {L"Halvex", L"Corvane"}) {
      folder += part;
      MakeRealFolder(folder);
      folder += L'\\';
    }
    file_path_ = folder + Utf8ToWide(name) + L".log";
    file_ = OpenLogFile(file_path_, (mode & std::ios_base::app) != 0);
  }
  running_.store(true);
  writer_ = std::thread([this] { WriterLoop(); });
  EnqueueLine(fmt::format("\n\n{}\n{} log start", kRule, FormatTimestamp()));
}

void Logger::LogRuntime(std::string_view format, fmt::format_args args, const LogLocation& location,
                        DWORD thread_id) {
  if (!running_.load()) return;
  std::string message;
  try {
    message = fmt::vformat(format, args);
  } catch (const std::exception&) {
    message = std::string(format);
  }
  EnqueueLine(fmt::format("{}[{}.{}][{}]: {}", FormatTimestamp(), thread_id, process_id_,
                          location.function ? location.function : "", message));
}

void Logger::EnqueueLine(std::string text) {
  if (!running_.load()) return;
  // The signal goes under the lock: a thread that logs and ends unjoined (a detached one) is
  // then done with the logger before Stop takes the lock, so the logger may be destroyed after.
  std::lock_guard lock(queue_mutex_);
  if (!running_.load()) return;  // stopped meanwhile: the queue is no longer written
  queue_.push_back(std::move(text));
  queue_signal_.notify_one();
}

void Logger::WriteLineNow(std::string_view function, std::string_view message, DWORD thread_id) {
  const HANDLE file = file_.load();
  if (file == INVALID_HANDLE_VALUE || !running_.load()) return;
  FixedLine line;
  AppendTimestamp(line, clock_ticks::UnixTicks() + local_offset_ticks_);
  line.Append("[").AppendDecimal(thread_id).Append(".").AppendDecimal(process_id_).Append("][");
  line.Append(function).Append("]: ");
  // The line feed always fits, and goes with the line in one write: other writers never split it.
  line.Append(message.substr(0, line.Room() == 0 ? 0 : line.Room() - 1)).Append("\n");
  DWORD written = 0;
  WriteFile(file, line.View().data(), static_cast<DWORD>(line.View().size()), &written, nullptr);
}

void Logger::WriterLoop() {
  std::deque<std::string> batch;
  while (running_.load()) {
    {
      std::unique_lock lock(queue_mutex_);
      queue_signal_.wait(lock, [this] { return !queue_.empty() || !running_.load(); });
      batch.swap(queue_);
    }
    WriteLines(batch);
  }
}

void Logger::WriteLines(std::deque<std::string>& lines) {
  for (auto& line : lines) {
    if (file_ != INVALID_HANDLE_VALUE) {
      line += '\n';
      DWORD written = 0;
      WriteFile(file_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
  }
  lines.clear();
}

void Logger::Stop() {
  if (file_ != INVALID_HANDLE_VALUE) EnqueueLine(fmt::format("{} log end\n{}", FormatTimestamp(), kRule));
  {
    std::lock_guard lock(queue_mutex_);
    running_.store(false);
  }
  queue_signal_.notify_all();
  if (writer_.joinable()) writer_.join();
  if (file_ == INVALID_HANDLE_VALUE) return;
  std::deque<std::string> rest;
  {
    std::lock_guard lock(queue_mutex_);
    rest.swap(queue_);
  }
  WriteLines(rest);
  CloseHandle(file_.exchange(INVALID_HANDLE_VALUE));
}

std::wstring Logger::FilePath() const { return file_path_; }

std::string Logger::FormatTimestamp() {
  return FormatTimestampAt(clock_ticks::UnixTicks());
}

std::string Logger::FormatTimestampAt(std::int64_t ticks) {
  const std::time_t seconds = static_cast<std::time_t>(ticks / 10000000);
  const auto milliseconds = (ticks / 10000) % 1000;
  return fmt::format("[{:%m-%d %H:%M:%S}.{:03}] ", fmt::localtime(seconds), milliseconds);
}
