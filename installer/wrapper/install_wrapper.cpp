#include "wrapper/install_wrapper.h"

#include <system_error>

#include "common/clock_ticks.h"
#include "common/install_report.h"
#include "common/logger.h"
#include "global_config.h"

namespace {

// How long Finish waits for the stopped engine to reach a final state.
constexpr std::int64_t kFinishWaitNs = 3'000'000'000;

}  // namespace

InstallWrapper::~InstallWrapper() {
  // Every front end that starts the thread finishes before Exec returns. A front end destroyed
  // without that (an exception left Exec) still must not end the process in std::thread's
  // destructor: the thread keeps its share of the engine.
  if (engine_thread_.joinable()) engine_thread_.detach();
}

void InstallWrapper::SetEngine(std::unique_ptr<InstallImpl> engine) {
  std::shared_ptr<InstallImpl> previous;
  std::lock_guard lock(engine_mutex_);
  previous = std::move(engine_);
  engine_ = std::move(engine);
}

std::shared_ptr<InstallImpl> InstallWrapper::Engine() const {
  std::lock_guard lock(engine_mutex_);
  return engine_;
}

bool InstallWrapper::StartEngineThread() {
  // The thread owns a share of the engine: abandoned by Finish, it never runs on a freed one.
  std::shared_ptr<InstallImpl> engine = Engine();
  std::lock_guard lock(thread_mutex_);
  if (!engine || Finishing() || engine_thread_.joinable()) return false;
  try {
    engine_thread_ = std::thread([engine] { engine->Main(); });
  } catch (const std::system_error& error) {
    // No thread, no run: the front end finishes with this code instead of the install's.
    LOG("start install_task failed: {}", error.what());
    GlobalConfig::Instance().install_error_code = kEngineThreadStartFailed;
    install_report::ReportError();
    return false;
  }
  return true;
}

std::once_flag& InstallWrapper::FinishGuard() {
  static std::once_flag guard;
  return guard;
}

void InstallWrapper::Finish() { std::call_once(FinishGuard(), [this] { FinishSequence(); }); }

void InstallWrapper::FinishSequence() {
  std::thread engine_thread;
  {
    std::lock_guard lock(thread_mutex_);
    MarkFinishing();
    engine_thread = std::move(engine_thread_);
  }
  const std::shared_ptr<InstallImpl> engine = Engine();
  if (engine) engine->Stop();
  if (!engine_thread.joinable()) return;
  if (engine && engine->WaitFinished(clock_ticks::SteadyNs() + kFinishWaitNs)) {
    LOG("install_task exit, success");
    engine_thread.join();
    return;
  }
  GlobalConfig& config = GlobalConfig::Instance();
  const int code = config.install_error_code.load();
  LOG("install_task exit, error_code: {}", code);
  if (code == kInstallOk || code == kInstallCancelled) {
    config.install_error_code = kEngineThreadOutlivedFinish;
    install_report::ReportError();
  }
  // Abandoned: the thread owns its share of the engine, and start-up ends the process without
  // destroying anything else it uses (EngineAbandoned, TerminateProcess).
  engine_abandoned_ = true;
  engine_thread.detach();
}

void InstallWrapper::OnUserInstallCtrl(const InstallCtrl& ctrl) {
  const std::shared_ptr<InstallImpl> engine = Engine();
  if (!engine) return;
  const GlobalConfig& config = GlobalConfig::Instance();
  if (ctrl.app_id.value_or("") != config.install_config.Get().app_id.value_or("")) return;
  if (ctrl.source.value_or("") != config.sdk_product) return;
  switch (ctrl.code) {
    case 0:
      engine->Resume();
      LOG("[user-ctrl] resume");
      break;
    case 1:
      engine->Pause();
      LOG("[user-ctrl] pause");
      break;
    case 2:
      Finish();
      LOG("[user-ctrl] stop");
      break;
    default:
      break;
  }
}
