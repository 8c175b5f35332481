// TransportMgr: moves analytics events from the facade to the collector. Reports go into an
// incoming queue from any thread; one scheduler thread records them in the event store, keeps
// the ready and in-flight lists, hands uploads to the UploadPool, applies the outcomes the
// workers post back, retries at once up to the third attempt and reloads due events from the
// store every 5 s. Stop drains within the configured wait and leaves the rest in the store;
// reports arriving after the scheduler ended are written straight to the store. Uploads still
// running when the scheduler ended finish before Stop returns, and their outcomes are applied
// then: an event the collector took leaves the store, one that failed waits there.
// One process-wide instance (Instance); Start/Stop from the owner's thread, Enqueue and the
// Post* calls from any thread. Stop (or the destructor at exit) joins the scheduler and the pool.
#pragma once

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class RequestStorage;
class TelvarRequest;

class TransportMgr final {
 public:
  using RequestPtr = std::shared_ptr<TelvarRequest>;

  static TransportMgr& Instance();
  ~TransportMgr();
  TransportMgr(const TransportMgr&) = delete;
  TransportMgr& operator=(const TransportMgr&) = delete;

  // Starts the scheduler and the pool; returns once the store is open or given up.
  void Start();
  void Stop();
  void Enqueue(RequestPtr request);
  void PostSuccess(RequestPtr request);
  void PostFailure(RequestPtr request);

  // Between Start and Stop; the uploader picks its time-outs by it.
  bool Running() const { return running_.load(); }

 private:
  TransportMgr() = default;
  void Run();
  void InitDB();
  void FlushIncoming();
  void ReloadPending();
  void SubmitUpload(const RequestPtr& request);
  void OnRequestSucceeded(const RequestPtr& request);
  void OnRequestFailed(const RequestPtr& request);
  void RemoveInflight(const RequestPtr& request);
  void StopAndJoin();
  void ApplyLateOutcomes();

  // What a worker posted about one upload.
  struct Outcome {
    RequestPtr request;
    bool succeeded;
  };
  void Post(Outcome outcome);
  std::vector<Outcome> TakeOutcomes();

  std::atomic<bool> db_ready_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{false};

  std::mutex state_mutex_;  // db_ready_ and done_ handshakes
  std::condition_variable state_changed_;
  bool done_ = false;

  std::thread scheduler_;
  std::mutex callback_mutex_;
  std::vector<Outcome> outcomes_;
  std::mutex incoming_mutex_;
  std::vector<RequestPtr> incoming_;
  bool scheduler_ended_ = false;  // under incoming_mutex_: late reports go to the store
  std::vector<RequestPtr> ready_;
  std::vector<RequestPtr> in_flight_;
  std::shared_ptr<RequestStorage> storage_;
  bool reload_mark_set_ = false;
  std::uint64_t reload_mark_ms_ = 0;  // GetTickCount64
};
