/*
 * Puts a thread-safe front on one download at a time. One mutex guards the settings and the
 * pointer to the current transfer; starting copies the settings into a new transfer, and the
 * control and query calls forward to it. A finished transfer is kept until the next accepted start
 * or destruction, so its last codes stay readable.
 */
#include "teemo/teemo.h"

#include <curl/curl.h>

#include "transfer.h"

namespace teemo {

const char* ResultToString(Result result) {
  switch (result) {
    case SUCCESSED: return "SUCCESSED";
    case UNKNOWN_ERROR: return "UNKNOWN_ERROR";
    case INVALID_URL: return "INVALID_URL";
    case INVALID_TARGET_FILE_PATH: return "INVALID_TARGET_FILE_PATH";
    case ALREADY_DOWNLOADING: return "ALREADY_DOWNLOADING";
    case NETWORK_FAILED: return "NETWORK_FAILED";
    case HTTP_STATUS_ERROR: return "HTTP_STATUS_ERROR";
    case REMOTE_FILE_CHANGED: return "REMOTE_FILE_CHANGED";
    case INCOMPLETE_RESPONSE: return "INCOMPLETE_RESPONSE";
    case OPEN_TARGET_FILE_FAILED: return "OPEN_TARGET_FILE_FAILED";
    case WRITE_TARGET_FILE_FAILED: return "WRITE_TARGET_FILE_FAILED";
    case RENAME_TARGET_FILE_FAILED: return "RENAME_TARGET_FILE_FAILED";
    case CANCELED: return "CANCELED";
    case INSECURE_REDIRECT: return "INSECURE_REDIRECT";
    case FILE_TOO_LARGE: return "FILE_TOO_LARGE";
  }
  return "UNKNOWN_ERROR";
}

Teemo::Teemo() {
  // The host program normally initialises libcurl at start-up; this only adds a reference.
  curl_global_init(CURL_GLOBAL_ALL);
}

Teemo::~Teemo() {
  std::shared_ptr<Transfer> transfer;
  {
    std::lock_guard lock(mutex_);
    // Moved out so that the join happens without the mutex: a callback still running on the
    // transfer's thread may call into this object and would otherwise deadlock.
    transfer = std::move(transfer_);
  }
  transfer.reset();  // stops and joins
}

bool Teemo::setThreadNum(int thread_num) {
  std::lock_guard lock(mutex_);
  if (thread_num < kMinThreadNum || thread_num > kMaxThreadNum) return false;
  // Finished turns true before the result callback runs, so that callback can already change the
  // count.
  if (transfer_ && !transfer_->Finished()) return false;
  thread_num_ = thread_num;
  return true;
}

int Teemo::threadNum() const {
  std::lock_guard lock(mutex_);
  return thread_num_;
}

void Teemo::setLogFunctor(LogFunctor log_functor) {
  std::lock_guard lock(mutex_);
  log_functor_ = std::move(log_functor);
}

void Teemo::setMaxFileSize(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  // 0 means no limit; a file of exactly this size still passes. A running transfer keeps the limit
  // it copied at its start.
  max_file_size_ = bytes;
}

std::shared_future<Result> Teemo::start(const std::string& url, const std::string& target_file_path,
                                        ResultFunctor result_functor, ProgressFunctor progress_functor,
                                        SpeedFunctor speed_functor, ContentFunctor content_functor) {
  std::shared_ptr<Transfer> previous;
  std::shared_ptr<Transfer> created;
  {
    std::lock_guard lock(mutex_);
    // A transfer still running, or a start from inside the last transfer's own callbacks, is refused.
    const bool busy = transfer_ && (!transfer_->Finished() || transfer_->OnKitThread());
    if (!busy) {
      previous = std::move(transfer_);
      created = std::make_shared<Transfer>(
          url, target_file_path, Transfer::Settings{thread_num_, max_file_size_, log_functor_},
          Transfer::Callbacks{std::move(result_functor), std::move(progress_functor), std::move(speed_functor),
                              std::move(content_functor)});
      // Published before it is started: a stop arriving in between sets a flag that starting does
      // not clear, and a second start is refused.
      transfer_ = created;
    }
  }
  if (!created) {
    // The functor was not moved from on this path. It runs on the caller's thread, outside the
    // mutex, so it may call back into this object.
    if (result_functor) result_functor(ALREADY_DOWNLOADING);
    std::promise<Result> refused;
    refused.set_value(ALREADY_DOWNLOADING);
    return refused.get_future().share();
  }
  previous.reset();  // its thread has delivered its result; joining it is quick
  return created->Start();
}

void Teemo::stop() {
  std::lock_guard lock(mutex_);
  // Only requests the stop and returns; the outcome arrives through the future and the result
  // callback.
  if (transfer_) transfer_->Stop();
}

void Teemo::pause() {
  std::lock_guard lock(mutex_);
  if (transfer_) transfer_->Pause();
}

void Teemo::resume() {
  std::lock_guard lock(mutex_);
  if (transfer_) transfer_->Resume();
}

TransferState Teemo::state() const {
  std::lock_guard lock(mutex_);
  return transfer_ ? transfer_->State() : IDLE;
}

long Teemo::lastHttpCode() const {
  std::lock_guard lock(mutex_);
  return transfer_ ? transfer_->LastHttpCode() : 0;
}

int Teemo::lastNetworkError() const {
  std::lock_guard lock(mutex_);
  // A failure that a retry overcame stays recorded, so this can be nonzero after a success.
  return transfer_ ? transfer_->LastNetworkError() : 0;
}

}  // namespace teemo
