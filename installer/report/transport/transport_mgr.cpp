#include "report/transport/transport_mgr.h"

#include <windows.h>

#include <chrono>

#include "report/storage/request_storage.h"
#include "report/telvar_client.h"
#include "report/transport/telvar_request.h"
#include "report/transport/upload_pool.h"
#include "report/utils/log/log.h"

TransportMgr& TransportMgr::Instance() {
  static TransportMgr instance;
  return instance;
}

TransportMgr::~TransportMgr() {
  // A transport that never started has nothing to drain; exit does not wait for it.
  if (!stopped_ && scheduler_.joinable()) StopAndJoin();
}

void TransportMgr::Start() {
  if (running_.exchange(true)) return;
  scheduler_ = std::thread([this] { Run(); });
  UploadPool::Instance().Stop();
  UploadPool::Instance().Start();
  std::unique_lock lock(state_mutex_);
  state_changed_.wait(lock, [this] { return db_ready_.load(); });
}

void TransportMgr::Stop() {
  if (stopped_) return;
  StopAndJoin();
}

void TransportMgr::StopAndJoin() {
  running_ = false;
  // Without a scheduler nothing can drain, so there is nothing to wait for.
  if (scheduler_.joinable()) {
    std::unique_lock lock(state_mutex_);
    const auto wait = std::chrono::milliseconds(TelvarClient::config().uninit_wait_ms);
    state_changed_.wait_for(lock, wait, [this] { return done_; });
  }
  stop_ = true;
  if (scheduler_.joinable()) scheduler_.join();
  UploadPool::Instance().Stop();
  ApplyLateOutcomes();
  stopped_ = true;
}

// The workers are joined: what the uploads that outlived the scheduler answered is final. A
// success leaves the store, so the next process does not send the event again; a failure is
// recorded and the event waits, since nothing here sends any more.
void TransportMgr::ApplyLateOutcomes() {
  const std::vector<Outcome> outcomes = TakeOutcomes();
  // Reports that come after the scheduler use the store under this lock as well.
  std::lock_guard lock(incoming_mutex_);
  for (const Outcome& outcome : outcomes) {
    TelvarRequest& request = *outcome.request;
    if (outcome.succeeded) {
      if (storage_) storage_->DeleteRequest(request.id);
      utils::LogRequest("Request_Succeed", request);
      continue;
    }
    request.params["report_count"] = std::to_string(request.report_count);
    if (storage_) storage_->UpdateFailedRequest(request);
    utils::LogRequest("Request_Failed", request);
  }
}

void TransportMgr::Enqueue(RequestPtr request) {
  std::lock_guard lock(incoming_mutex_);
  if (!scheduler_ended_) {
    incoming_.push_back(std::move(request));
    return;
  }
  // The scheduler is gone: keep the event for a later process rather than lose it.
  if (storage_) storage_->RecordRequest(*request, false, request->id);
}

void TransportMgr::PostSuccess(RequestPtr request) { Post({std::move(request), true}); }

void TransportMgr::PostFailure(RequestPtr request) { Post({std::move(request), false}); }

void TransportMgr::Post(Outcome outcome) {
  std::lock_guard lock(callback_mutex_);
  outcomes_.push_back(std::move(outcome));
}

std::vector<TransportMgr::Outcome> TransportMgr::TakeOutcomes() {
  std::vector<Outcome> taken;
  std::lock_guard lock(callback_mutex_);
  taken.swap(outcomes_);
  return taken;
}

void TransportMgr::InitDB() {
  const TelvarConfig& config = TelvarClient::config();
  if (config.use_storage) {
    auto storage = std::make_shared<RequestStorage>();
    if (storage->Init(config.db_dir, config)) {
      storage_ = std::move(storage);
    } else {
      TELVAR_LOG(3) << "Storage init failed";
    }
  }
  std::lock_guard lock(state_mutex_);
  db_ready_ = true;
  state_changed_.notify_all();
}

void TransportMgr::Run() {
  InitDB();
  const unsigned workers = UploadPool::WorkerCount();
  for (;;) {
    for (const Outcome& outcome : TakeOutcomes()) {
      if (outcome.succeeded) {
        OnRequestSucceeded(outcome.request);
      } else {
        OnRequestFailed(outcome.request);
      }
    }
    if (running_) {
      FlushIncoming();
      ReloadPending();
    }
    while (!ready_.empty() && in_flight_.size() < workers) {
      auto request = ready_.front();
      ready_.erase(ready_.begin());
      in_flight_.push_back(request);
      SubmitUpload(request);
    }
    if (running_) {
      Sleep(300);
    } else {
      FlushIncoming();
      if (ready_.empty() && in_flight_.empty()) {
        std::lock_guard lock(state_mutex_);
        done_ = true;
        state_changed_.notify_all();
        break;
      }
      // Nothing to do but wait for the workers' outcomes; yield instead of spinning hard.
      Sleep(1);
    }
    if (stop_) break;
  }
  std::lock_guard lock(incoming_mutex_);
  for (auto& request : incoming_) {
    if (storage_) storage_->RecordRequest(*request, false, request->id);
  }
  incoming_.clear();
  scheduler_ended_ = true;
}

void TransportMgr::FlushIncoming() {
  std::vector<RequestPtr> arrived;
  {
    std::lock_guard lock(incoming_mutex_);
    arrived.swap(incoming_);
  }
  for (auto& request : arrived) {
    if (storage_) {
      std::int64_t id = 0;
      storage_->RecordRequest(*request, true, id);
      request->id = id;
    }
    ready_.push_back(std::move(request));
  }
}

void TransportMgr::ReloadPending() {
  if (!storage_) return;
  const ULONGLONG now_ms = GetTickCount64();
  if (!reload_mark_set_) {
    reload_mark_set_ = true;
    reload_mark_ms_ = now_ms;
  }
  if ((now_ms - reload_mark_ms_) / 1000 <= 4) return;
  reload_mark_ms_ = now_ms;
  const std::size_t workers = UploadPool::WorkerCount();
  if (ready_.size() + in_flight_.size() >= workers) return;
  for (auto& request : storage_->LoadPendingRequests()) ready_.push_back(std::move(request));
}

void TransportMgr::SubmitUpload(const RequestPtr& request) {
  UploadPool::Instance().Submit([request] { request->Run(); });
}

void TransportMgr::OnRequestSucceeded(const RequestPtr& request) {
  if (storage_) storage_->DeleteRequest(request->id);
  RemoveInflight(request);
  utils::LogRequest("Request_Succeed", *request);
}

void TransportMgr::OnRequestFailed(const RequestPtr& request) {
  request->params["report_count"] = std::to_string(request->report_count);
  request->Pack();
  // Logged before the request goes back to a worker, which then owns its members.
  utils::LogRequest("Request_Failed", *request);
  if (request->report_count < 3) {
    if (storage_) storage_->UpdateRequest(*request);
    SubmitUpload(request);
  } else {
    RemoveInflight(request);
    if (storage_) storage_->UpdateFailedRequest(*request);
  }
}

void TransportMgr::RemoveInflight(const RequestPtr& request) {
  for (auto it = in_flight_.begin(); it != in_flight_.end(); ++it) {
    if ((*it)->id == request->id) {
      in_flight_.erase(it);
      return;
    }
  }
}
