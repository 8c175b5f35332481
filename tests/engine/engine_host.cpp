// engine_host: the installer's start-up and shutdown around one Install engine driven by the test
// front end, for the tests that need whole processes (messages from other processes, exit codes,
// a kill in the middle of a download or an install). Options are the installer's own; with the
// environment variable ENGINE_HOST_REAL_STEPS set the engine runs its own installation steps
// (unpacking, each Setup.exe) instead of recording them. It prints one JSON line
// per message the engine hands the front end ({"code", "type", "percent", "count"}), then
// "exit N", and exits with the run's InstallErrorCode. Tests copy it as CorvaneInstaller.exe.
#include <windows.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "boot/initialize.h"
#include "common/clock_ticks.h"
#include "global_config.h"
#include "test_front_end.h"
#include "test_install.h"

namespace {

constexpr std::int64_t kFinishWaitNs = 3'000'000'000;

void Print(const InstallCtrlMessage& message) {
  static std::mutex mutex;
  nlohmann::json line = {{"code", message.code}};
  if (message.type) line["type"] = *message.type;
  if (message.percent) line["percent"] = *message.percent;
  if (message.count) line["count"] = *message.count;
  std::lock_guard lock(mutex);
  std::printf("%s\n", line.dump().c_str());
  std::fflush(stdout);
}

}  // namespace

int main() {
  if (!Initialize(GetModuleHandleW(nullptr))) {
    Uninitialize();
    std::printf("exit 0\n");
    return 0;
  }
  GlobalConfig& config = GlobalConfig::Instance();
  auto front = std::make_shared<engine_test::TestFrontEnd>(true);
  front->on_message = Print;
  auto engine = std::make_unique<engine_test::TestInstall>(front);
  engine->real_steps = std::getenv("ENGINE_HOST_REAL_STEPS") != nullptr;
  front->SetEngine(engine.get());
  std::thread engine_thread([&engine] { engine->Main(); });
  while (!front->WaitFinal(std::chrono::hours(1))) {
  }
  // The front end's finish: stop, wait at most 3 s for a final state, then join or give up.
  engine->Stop();
  const bool finished = engine->WaitFinished(clock_ticks::SteadyNs() + kFinishWaitNs);
  if (finished) {
    engine_thread.join();
  } else {
    engine_thread.detach();
    if (config.install_error_code == kInstallOk || config.install_error_code == kInstallCancelled)
      config.install_error_code = kEngineThreadOutlivedFinish;
  }
  Uninitialize();
  // A finished engine goes (joining its downloader); a detached engine thread may still use it.
  if (finished) engine.reset();
  const int code = config.install_error_code;
  std::printf("exit %d\n", code);
  std::fflush(stdout);
  ExitProcess(static_cast<UINT>(code));
}
