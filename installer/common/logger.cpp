/*
 * Writes log lines to a file from a thread of its own. Callers format their text and put it in a
 * queue under a mutex; the writer takes the whole queue at once and writes it outside the lock.
 * The running flag gates both sides: lines are accepted and the writer loops only while it is set.
 * Start therefore sets it before anything else is queued, and Stop clears it only after queuing
 * the end banner.
 */
#include "common/logger.h"

#include <fmt/chrono.h>

#include <chrono>
#include <ctime>
#include <exception>

#include "common/file_helper.h"
#include "common/text_util.h"

namespace {

const std::string kRule(65, '=');

bool IsRealFolder(DWORD attributes) {
  // A link to a folder carries the directory attribute too, so the reparse flag has to be tested
  // as well.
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
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  // A result above MAX_PATH is the size the buffer would have needed, and the buffer then holds no
  // path.
  if (length == 0 || length > MAX_PATH) return {};
  std::wstring folder(buffer, length);
  if (folder.back() != L'\\') folder += L'\\';
  return folder;
}

// Opens the log file without following a link at its path; a link there is removed first.
HANDLE OpenLogFile(const std::wstring& path, bool append) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) DeleteFileW(path.c_str());
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, append ? OPEN_ALWAYS : CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return file;
  LARGE_INTEGER zero{};
  // An existing file opens with its position at the start, where new lines would overwrite old
  // ones.
  if (append) SetFilePointerEx(file, zero, nullptr, FILE_END);
  return file;
}

DWORD ProcessId() {
  static const DWORD process_id = GetCurrentProcessId();
  return process_id;
}

}  // namespace

Logger& Logger::Instance() {
  static Logger logger;
  return logger;
}

Logger::~Logger() { Stop(); }

void Logger::Start(std::string_view name, std::ios_base::openmode mode) {
  std::call_once(start_once_, [&] { StartOnce(name, mode); });
}

void Logger::StartOnce(std::string_view name, std::ios_base::openmode mode) {
  const std::wstring temp = TempFolder();
  if (!temp.empty()) {
    EnsureDirectory(temp);
    std::wstring folder = temp;
    // The parent comes first: CreateDirectoryW makes one level only, and a link left at the parent
    // would redirect the child.
    for (const wchar_t* part : {L"Halvex", L"Corvane"}) {
      folder += part;
      MakeRealFolder(folder);
      folder += L'\\';
    }
    file_path_ = folder + Utf8ToWide(name) + L".log";
    // If this fails, or there is no temp folder, the logger still runs and WriteLines discards the
    // lines.
    file_ = OpenLogFile(file_path_, (mode & std::ios_base::app) != 0);
  }
  // This has to come before the thread and the banner: WriterLoop would end at once, and
  // EnqueueLine would drop the line.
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
    // Arguments that do not fit the format make vformat throw; the bare format text is logged
    // instead.
    message = std::string(format);
  }
  EnqueueLine(fmt::format("{}[{}.{}][{}]: {}", FormatTimestamp(), thread_id, ProcessId(),
                          location.function ? location.function : "", message));
}

void Logger::EnqueueLine(std::string text) {
  if (!running_.load()) return;
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(text));
  }
  queue_signal_.notify_one();
}

void Logger::WriterLoop() {
  std::deque<std::string> batch;
  while (running_.load()) {
    {
      std::unique_lock lock(queue_mutex_);
      queue_signal_.wait(lock, [this] { return !queue_.empty() || !running_.load(); });
      // The batch was emptied by WriteLines, so the swap leaves an empty queue, and callers never
      // wait for the disk.
      batch.swap(queue_);
    }
    WriteLines(batch);
  }
}

void Logger::WriteLines(std::deque<std::string>& lines) {
  for (auto& line : lines) {
    if (file_ != INVALID_HANDLE_VALUE) {
      // The line feed joins the text first, so that both go out in a single write.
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
    // Changed under the mutex so that it cannot fall between the writer's check of its condition
    // and its sleep; the notification would be lost and the join could hang.
    running_.store(false);
  }
  queue_signal_.notify_all();
  if (writer_.joinable()) writer_.join();
  if (file_ == INVALID_HANDLE_VALUE) return;
  // Lines queued after the writer's last swap are still here. With the writer joined, this thread
  // can write them in order.
  std::deque<std::string> rest;
  {
    std::lock_guard lock(queue_mutex_);
    rest.swap(queue_);
  }
  WriteLines(rest);
  CloseHandle(file_);
  // Marks the file as closed, so a second Stop queues no banner and returns early.
  file_ = INVALID_HANDLE_VALUE;
}

std::wstring Logger::FilePath() const { return file_path_; }

std::string Logger::FormatTimestamp() {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  return FormatTimestampAt(std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch()).count());
}

std::string Logger::FormatTimestampAt(std::int64_t ticks) {
  const std::time_t seconds = static_cast<std::time_t>(ticks / 10000000);
  // For 12345678900 ticks the seconds are 1234; dividing by 10000 gives 1234567, whose remainder
  // is 567 ms.
  const auto milliseconds = (ticks / 10000) % 1000;
  return fmt::format("[{:%m-%d %H:%M:%S}.{:03}] ", fmt::localtime(seconds), milliseconds);
}
