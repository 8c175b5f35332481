#include "transfer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "landed_reader.h"
#include "sync_folder.h"
#include "win32/clock.h"
#include "win32/system_root.h"
#include "win32/wide.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace teemo {
namespace {

// Failed requests in a row (without a byte of progress) before a worker gives up.
constexpr int kMaxFailuresInRow = 5;
constexpr auto kRetryStep = 250ms;
constexpr auto kReportInterval = 100ms;
// With a driven clock the reports fall due by its steps; the loop looks for them more often.
constexpr auto kDrivenReportInterval = 2ms;
constexpr auto kSpeedInterval = 1s;
constexpr auto kSaveInterval = 1s;
// The live state is saved each time this much per connection has been written since its last
// save, so a killed process costs little more than that of each connection.
constexpr std::uint64_t kLiveSaveStepPerConnection = 1024 * 1024;
// Written data is handed to the disk in steps of this size, so the disk works while the network
// does and the flushes before each state save and before the final rename find little left.
constexpr std::uint64_t kWritebackStep = 8 * 1024 * 1024;

bool Fatal(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The ETag when the server sends one, else the Last-Modified date (both empty: nothing to compare).
bool Transfer::SameValidator(const Remote& remote, const ResponseInfo& response) {
  return remote.etag.empty() ? response.etag.empty() && response.last_modified == remote.last_modified
                             : response.etag == remote.etag;
}

Transfer::Transfer(std::string url, std::string target, Settings settings, Callbacks callbacks)
    : url_(std::move(url)),
      target_text_(std::move(target)),
      settings_(std::move(settings)),
      connection_count_(settings_.connections),
      callbacks_(std::move(callbacks)),
      future_(promise_.get_future().share()) {}

Transfer::~Transfer() {
  Stop();
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

std::shared_future<Result> Transfer::Start() {
  thread_ = std::thread([this] { Run(); });
  return future_;
}

void Transfer::Stop() {
  stop_requested_ = true;
  WakeConnections();
  changed_.notify_all();
}

void Transfer::Pause() {
  if (finished_) return;
  paused_ = true;
  WakeConnections();
  changed_.notify_all();
}

void Transfer::Resume() {
  paused_ = false;
  changed_.notify_all();
}

TransferState Transfer::State() const {
  if (finished_) return IDLE;
  return paused_ ? PAUSED : RUNNING;
}

bool Transfer::Finished() const { return finished_; }

bool Transfer::OnKitThread() const { return std::this_thread::get_id() == thread_.get_id(); }

void Transfer::WakeConnections() {
  std::lock_guard lock(mutex_);
  for (auto& connection : connections_) connection->Wake();
}

void Transfer::Log(const std::string& line) const {
  if (settings_.on_log) {
    settings_.on_log(line);
  } else {
    std::fprintf(stderr, "teemo: %s\n", line.c_str());
  }
}

void Transfer::NoteNetworkError(const FetchOutcome& outcome) {
  if (outcome.code != CURLE_OK && !outcome.sink_stopped && !outcome.aborted) last_network_error_ = outcome.code;
}

void Transfer::Fail(Result result) {
  {
    std::lock_guard lock(mutex_);
    if (!failed_) failure_ = result;
    failed_ = true;
  }
  WakeConnections();
  changed_.notify_all();
}

bool Transfer::WaitWhilePaused() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !paused_ || stop_requested_ || failed_; });
  return !stop_requested_ && !failed_;
}

bool Transfer::Backoff(int failures) {
  if (platform::clock::IsManual()) {
    // A driven clock takes the pause as a step of time, not as a wait.
    platform::clock::Advance(std::chrono::duration_cast<std::chrono::milliseconds>(kRetryStep * failures));
    return !stop_requested_ && !failed_;
  }
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, kRetryStep * failures, [this] { return stop_requested_ || failed_.load(); });
  return !stop_requested_ && !failed_;
}

void Transfer::Run() {
  Result result = Download();
  if (result == INSECURE_REDIRECT) Log("refused a redirect of " + url_ + " away from https");
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  finished_ = true;
  if (callbacks_.on_result) callbacks_.on_result(result);
  promise_.set_value(result);
}

Result Transfer::Download() {
  if (url_.rfind("http://", 0) != 0 && url_.rfind("https://", 0) != 0) return INVALID_URL;
  const auto host = target_text_.empty() ? std::nullopt : platform::HostPath(platform::Utf8ToWide(target_text_));
  std::error_code ec;
  if (!host || host->filename().empty() || !fs::is_directory(fs::absolute(*host, ec).parent_path(), ec))
    return INVALID_TARGET_FILE_PATH;
  target_ = fs::absolute(*host);
  part_path_ = target_.string() + ".teemo_part";
  state_path_ = target_.string() + ".teemo_state";
  live_base_ = target_.string() + ".teemo_live";
  {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < connection_count_; ++i) connections_.push_back(std::make_unique<Connection>(share_));
  }

  auto probed = Probe(*connections_.front());
  if (auto* result = std::get_if<Result>(&probed)) return *result;
  const Remote remote = std::get<Remote>(probed);
  if (settings_.max_file_size != 0 && remote.total && *remote.total > settings_.max_file_size) return FILE_TOO_LARGE;
  const Result prepared = remote.ranges ? PrepareRangedFile(remote) : PrepareStreamFile();
  if (prepared != SUCCESSED) return prepared;

  // A ranged download is read back while it lands; a stream may start over, so it is read
  // once it is whole.
  if (callbacks_.on_content && remote.ranges)
    reader_ = std::make_unique<LandedReader>(
        fd_, callbacks_.on_content, [this] { return plan_->ContiguousDone(); },
        [this] { return stop_requested_ || failed_; });
  RunWorkers(remote);

  if (remote.ranges) SaveState(remote);
  const bool complete = !stop_requested_ && !failed_ && (remote.ranges ? plan_->Complete() : stream_complete_.load());
  Result result = complete ? PassContent() : stop_requested_ ? CANCELED : failed_ ? failure_ : INCOMPLETE_RESPONSE;
  reader_.reset();
  if (result == SUCCESSED) result = Finish(remote);
  // What is on disk can be continued only from a ranged download of the same remote file; the
  // rest (a full disk's share included) goes, while the lock is still held.
  if (result != SUCCESSED && (!remote.ranges || result == REMOTE_FILE_CHANGED)) {
    RemoveState();
    fs::remove(part_path_, ec);
  }
  return result;
}

std::variant<Transfer::Remote, Result> Transfer::Probe(Connection& connection) {
  // One byte is enough to learn the size, the validators and whether ranges work; a server that
  // answers with the whole body is cut off after its headers.
  const auto sink = [](const char*, std::size_t, const ResponseInfo& response) { return response.status == 206; };
  for (int failures = 1;; ++failures) {
    const auto outcome = connection.Fetch(url_, 0, 0, sink, [this] { return stop_requested_.load(); });
    if (outcome.aborted || stop_requested_) return CANCELED;
    if (outcome.insecure_redirect) return INSECURE_REDIRECT;
    const auto& response = outcome.response;
    last_http_code_ = response.status;
    NoteNetworkError(outcome);
    Remote remote{connection.EffectiveUrl(), false, std::nullopt, response.etag, response.last_modified};
    if (response.status == 416 && response.range_total == 0u) {  // an empty file has no byte 0
      remote.ranges = true;
      remote.total = 0;
      return remote;
    }
    if (response.status >= 300 && (outcome.code == CURLE_OK || outcome.sink_stopped)) return HTTP_STATUS_ERROR;
    if (response.status == 206 && response.range_total) {
      remote.ranges = true;
      remote.total = response.range_total;
      return remote;
    }
    if (response.status >= 200 && response.status < 300 && (outcome.code == CURLE_OK || outcome.sink_stopped)) {
      remote.total = response.status == 206 ? std::nullopt : response.content_length;
      return remote;
    }
    if (outcome.code == CURLE_URL_MALFORMAT || outcome.code == CURLE_UNSUPPORTED_PROTOCOL) return INVALID_URL;
    if (Fatal(outcome.code) || failures >= kMaxFailuresInRow) return NETWORK_FAILED;
    if (!Backoff(failures)) return stop_requested_ ? CANCELED : NETWORK_FAILED;
  }
}

Result Transfer::OpenLockedPart() {
  fd_ = ::open(part_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) return OPEN_TARGET_FILE_FAILED;
  // The lock lives with the descriptor: another transfer to the same target, in this process or
  // another, finds the partial file taken and touches neither it nor its state.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    const bool taken = errno == EWOULDBLOCK;
    ::close(fd_);
    fd_ = -1;
    if (taken) Log("another download to " + target_.string() + " is running");
    return taken ? ALREADY_DOWNLOADING : OPEN_TARGET_FILE_FAILED;
  }
  return SUCCESSED;
}

Result Transfer::PrepareRangedFile(const Remote& remote) {
  if (const Result opened = OpenLockedPart(); opened != SUCCESSED) return opened;
  const std::uint64_t total = *remote.total;
  const auto state = LoadState(remote);
  struct stat part {};
  if (state && ::fstat(fd_, &part) == 0 && static_cast<std::uint64_t>(part.st_size) == total) {
    if (remote.etag.empty() && remote.last_modified.empty())
      Log("resuming " + target_.string() + " on its size alone: the server sends neither ETag nor Last-Modified");
    plan_ = std::make_unique<SegmentPlan>(state->segments);
    return SUCCESSED;
  }
  // Nothing usable on disk (or another remote file): start clean.
  RemoveState();
  if (::ftruncate(fd_, 0) != 0) return WRITE_TARGET_FILE_FAILED;
  if (total > 0 && ::fallocate(fd_, 0, 0, static_cast<off_t>(total)) != 0) {
    if (errno == ENOSPC || ::ftruncate(fd_, static_cast<off_t>(total)) != 0) return WRITE_TARGET_FILE_FAILED;
  }
  plan_ = std::make_unique<SegmentPlan>(total, static_cast<unsigned>(connection_count_));
  SaveState(remote);
  return SUCCESSED;
}

Result Transfer::PrepareStreamFile() {
  if (const Result opened = OpenLockedPart(); opened != SUCCESSED) return opened;
  // Without ranges nothing on disk can be trusted to continue from.
  RemoveState();
  return ::ftruncate(fd_, 0) == 0 ? SUCCESSED : WRITE_TARGET_FILE_FAILED;
}

Result Transfer::Finish(const Remote& remote) {
  if (::fdatasync(fd_) != 0) return WRITE_TARGET_FILE_FAILED;
  // Still under the lock: the state goes first (a crash before the rename then costs a fresh
  // download, never a wrong file), and no other transfer can take the partial file before it
  // has become the target.
  RemoveState();
  if (::rename(part_path_.c_str(), target_.c_str()) != 0) return RENAME_TARGET_FILE_FAILED;
  SyncFolder(target_.parent_path());
  ::close(fd_);
  fd_ = -1;
  const auto total = static_cast<std::int64_t>(Downloaded());
  if (callbacks_.on_progress) callbacks_.on_progress(total, total);
  return SUCCESSED;
}

Result Transfer::PassContent() {
  if (!callbacks_.on_content) return SUCCESSED;
  const std::uint64_t size = Downloaded();
  if (!reader_)
    reader_ = std::make_unique<LandedReader>(fd_, callbacks_.on_content, [size] { return size; },
                                             [this] { return stop_requested_.load(); });
  if (reader_->Finish(size)) return SUCCESSED;
  // The file cannot be read back: it is not what a caller may trust.
  return stop_requested_ ? CANCELED : WRITE_TARGET_FILE_FAILED;
}

std::uint64_t Transfer::Downloaded() const { return plan_ ? plan_->Downloaded() : stream_written_.load(); }

std::optional<ResumeState> Transfer::LoadState(const Remote& remote) const {
  std::optional<ResumeState> chosen;
  for (int kind = 0; kind < 2; ++kind) {
    auto state = kind == 0 ? ResumeState::Load(state_path_) : LiveStateFile::Read(live_base_);
    if (!state || state->url != url_ || !state->SameRemote(*remote.total, remote.etag, remote.last_modified)) continue;
    if (!chosen || state->Done() > chosen->Done()) chosen = std::move(state);
  }
  return chosen;
}

void Transfer::RemoveState() {
  std::error_code ec;
  fs::remove(state_path_, ec);
  LiveStateFile::Remove(live_base_);
}

void Transfer::SaveLiveState(const Remote& remote) {
  live_file_->Write({url_, *remote.total, remote.etag, remote.last_modified, plan_->Snapshot(), ""});
}

void Transfer::SaveState(const Remote& remote) {
  // Snapshot first, then flush: every byte the snapshot counts was written before the flush.
  ResumeState state{url_, *remote.total, remote.etag, remote.last_modified, plan_->Snapshot(), ""};
  if (::fdatasync(fd_) != 0) return;
  state.Save(state_path_);
}

bool Transfer::WriteAt(const char* data, std::uint64_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::uint64_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

void Transfer::StartWriteback(std::uint64_t& from, std::uint64_t to) {
  if (to < from + kWritebackStep) return;
  ::sync_file_range(fd_, static_cast<off_t>(from), static_cast<off_t>(to - from), SYNC_FILE_RANGE_WRITE);
  from = to;
}

void Transfer::RunWorkers(const Remote& remote) {
  const int count = remote.ranges ? connection_count_ : 1;
  if (remote.ranges) {
    live_file_ = std::make_unique<LiveStateFile>(live_base_);
    live_saver_ = std::make_unique<LiveSaver>(kLiveSaveStepPerConnection * static_cast<std::uint64_t>(count),
                                              [this, &remote] { SaveLiveState(remote); });
  }
  {
    std::lock_guard lock(mutex_);
    workers_running_ = count;
  }
  for (int i = 0; i < count; ++i) {
    workers_.emplace_back([this, i, &remote] {
      Connection& connection = *connections_[static_cast<std::size_t>(i)];
      remote.ranges ? RangedWorker(connection, remote) : StreamWorker(connection, remote);
      {
        std::lock_guard lock(mutex_);
        --workers_running_;
      }
      changed_.notify_all();
    });
  }

  const std::int64_t total = static_cast<std::int64_t>(remote.total.value_or(0));
  // The speed and save intervals follow the platform clock, so a test that drives it gets one
  // speed report per step it takes.
  auto last_speed_time = platform::clock::SteadyNow();
  auto last_save_time = last_speed_time;
  std::uint64_t last_speed_bytes = Downloaded();
  bool was_paused = false;
  for (bool running = true; running;) {
    {
      std::unique_lock lock(mutex_);
      const auto interval = platform::clock::IsManual() ? kDrivenReportInterval : kReportInterval;
      running = !changed_.wait_for(lock, interval, [this] { return workers_running_ == 0; });
    }
    const auto now = platform::clock::SteadyNow();
    const std::uint64_t downloaded = Downloaded();
    if (callbacks_.on_progress) callbacks_.on_progress(total, static_cast<std::int64_t>(downloaded));
    // A pause is not a stall: no speed reports while paused, and a fresh start after it.
    if (paused_ || was_paused) {
      was_paused = paused_;
      last_speed_time = now;
      last_speed_bytes = downloaded;
    } else if (now - last_speed_time >= kSpeedInterval) {
      const double seconds = std::chrono::duration<double>(now - last_speed_time).count();
      const auto speed = static_cast<std::int64_t>(static_cast<double>(downloaded - last_speed_bytes) / seconds);
      last_speed_time = now;
      last_speed_bytes = downloaded;
      if (callbacks_.on_speed) callbacks_.on_speed(speed);
    }
    if (remote.ranges && now - last_save_time >= kSaveInterval) {
      SaveState(remote);
      last_save_time = now;
    }
  }
  for (auto& worker : workers_) worker.join();
  workers_.clear();
  live_saver_.reset();
  live_file_.reset();
}

void Transfer::RangedWorker(Connection& connection, const Remote& remote) {
  for (int failures = 0; WaitWhilePaused();) {
    const auto index = plan_->Acquire();
    if (!index) return;
    const Segment segment = plan_->Get(*index);
    std::optional<Result> fatal;
    bool checked = false;
    std::uint64_t writeback_from = segment.Cursor();
    const auto sink = [&](const char* data, std::size_t size, const ResponseInfo& response) {
      if (!checked) {
        checked = true;
        if (response.status >= 400) fatal = HTTP_STATUS_ERROR;
        else if (response.status != 206 || response.range_begin != segment.Cursor() ||
                 response.range_total != remote.total || !SameValidator(remote, response))
          fatal = REMOTE_FILE_CHANGED;
        if (fatal) return false;
      }
      while (size > 0) {
        const auto [offset, count] = plan_->Reserve(*index, size);
        if (count == 0) return false;  // reached the segment's end (it may have been split)
        const bool written = WriteAt(data, count, offset);
        plan_->Commit(*index, written ? count : 0);
        if (!written) {
          fatal = WRITE_TARGET_FILE_FAILED;
          return false;
        }
        live_saver_->Written(count);
        if (reader_) reader_->Notify();
        data += count;
        size -= count;
        StartWriteback(writeback_from, offset + count);
      }
      return true;
    };
    const auto outcome = connection.Fetch(remote.url, segment.Cursor(), segment.end - 1, sink,
                                          [this] { return ShouldAbort(); });
    plan_->Release(*index);
    if (outcome.response.status != 0) last_http_code_ = outcome.response.status;
    NoteNetworkError(outcome);
    if (!fatal && outcome.response.status >= 400) fatal = HTTP_STATUS_ERROR;
    if (outcome.insecure_redirect) fatal = INSECURE_REDIRECT;
    if (fatal) return Fail(*fatal);
    if (outcome.aborted) continue;
    const Segment after = plan_->Get(*index);
    if (after.Remaining() == 0) {
      failures = 0;
      continue;
    }
    failures = after.done > segment.done ? 1 : failures + 1;
    if (Fatal(outcome.code)) return Fail(NETWORK_FAILED);
    if (failures >= kMaxFailuresInRow) return Fail(outcome.code == CURLE_OK ? INCOMPLETE_RESPONSE : NETWORK_FAILED);
    if (!Backoff(failures)) return;
  }
}

void Transfer::StreamWorker(Connection& connection, const Remote& remote) {
  for (int failures = 0; WaitWhilePaused();) {
    // Without ranges every attempt starts from the first byte.
    stream_written_ = 0;
    if (::ftruncate(fd_, 0) != 0) return Fail(WRITE_TARGET_FILE_FAILED);
    std::optional<Result> fatal;
    std::uint64_t writeback_from = 0;
    const auto sink = [&](const char* data, std::size_t size, const ResponseInfo& response) {
      if (response.status < 200 || response.status >= 300) {
        fatal = HTTP_STATUS_ERROR;
        return false;
      }
      if (settings_.max_file_size != 0 && stream_written_ + size > settings_.max_file_size) {
        fatal = FILE_TOO_LARGE;
        return false;
      }
      if (!WriteAt(data, size, stream_written_)) {
        fatal = WRITE_TARGET_FILE_FAILED;
        return false;
      }
      stream_written_ += size;
      StartWriteback(writeback_from, stream_written_);
      return true;
    };
    const auto outcome = connection.Fetch(remote.url, std::nullopt, std::nullopt, sink, [this] { return ShouldAbort(); });
    if (outcome.response.status != 0) last_http_code_ = outcome.response.status;
    NoteNetworkError(outcome);
    if (!fatal && outcome.response.status >= 400) fatal = HTTP_STATUS_ERROR;
    if (outcome.insecure_redirect) fatal = INSECURE_REDIRECT;
    if (fatal) return Fail(*fatal);
    if (outcome.aborted) continue;
    if (outcome.code == CURLE_OK && (!remote.total || stream_written_ == *remote.total)) {
      stream_complete_ = true;
      return;
    }
    ++failures;
    if (Fatal(outcome.code)) return Fail(NETWORK_FAILED);
    if (failures >= kMaxFailuresInRow) return Fail(outcome.code == CURLE_OK ? INCOMPLETE_RESPONSE : NETWORK_FAILED);
    if (!Backoff(failures)) return;
  }
}

}  // namespace teemo
