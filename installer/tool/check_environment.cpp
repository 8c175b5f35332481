/*
 * Watches the store from a background thread by polling its process, its answer over IPC and a
 * shared heartbeat. If the store was not running at the start, it first gets a limited time to
 * load its webview. After that, an unbroken run of failed checks sends one time-out message and
 * ends the thread.
 */
#include "tool/check_environment.h"

#include <windows.h>

#include "common/base/clock_ticks.h"
#include "common/ipc/message_catalogue.h"
#include "common/base/logger.h"
#include "common/process/process_helper.h"

namespace {

using nlohmann::json;

constexpr int kWebviewRounds = 15;
constexpr int kMaxFailures = 15;  // one more in a row is a time-out
constexpr DWORD kPollIntervalMs = 2000;
// Three seconds in nanoseconds, the unit of SteadyNs.
constexpr std::int64_t kHeartbeatLimitNs = 3'000'000'000;

bool StoreRunning() {
  if (FindProcessId(L"CorvaneStore.exe") != 0) return true;
  LOG("process not exist");
  return false;
}

std::optional<json> AskStore() {
  // Blocks until the request's future is ready.
  std::optional<json> answer = ipc::AskStoreState().get();
  if (!answer) LOG("query store state failed. not get value");
  return answer;
}

}  // namespace

// "state" is required, while a missing "webview_loaded" stays empty and IsWebviewReady takes it as
// not loaded. A value that is not a boolean throws.
EnvironmentCheckWatcher::WebviewState EnvironmentCheckWatcher::ReadWebviewState(const json& answer) {
  if (!answer.is_object()) throw json::type_error::create(302, "store state must be an object", &answer);
  WebviewState result;
  result.state = answer.at("state").get<bool>();
  if (answer.contains("webview_loaded")) result.webview_loaded = answer.at("webview_loaded").get<bool>();
  return result;
}

bool IsWebviewReady() {
  if (!StoreRunning()) return false;
  const std::optional<json> answer = AskStore();
  if (!answer) return false;
  EnvironmentCheckWatcher::WebviewState state;
  try {
    state = EnvironmentCheckWatcher::ReadWebviewState(*answer);
  } catch (const json::exception&) {
    LOG("query store json failed");
    return false;
  }
  if (state.state && state.webview_loaded.value_or(false)) return true;
  LOG("query store state failed. value invalid");
  return false;
}

bool IsEnvironmentCheckWorking() {
  if (!StoreRunning()) return false;
  const std::optional<json> answer = AskStore();
  if (!answer) return false;
  // Looks the member up without throwing; a non-object skips find and fails the test below.
  const auto state = answer->is_object() ? answer->find("state") : answer->end();
  if (answer->is_object() && state != answer->end() && state->is_boolean() && state->get<bool>()) {
    // A positive answer is not enough: the heartbeat must also be at most three seconds old.
    if (clock_ticks::SteadyNs() - IInstallNotify::EnvironmentCheckHeartbeat().load() > kHeartbeatLimitNs) {
      LOG("query store state failed. timestamp not match");
      return false;
    }
    return true;
  }
  LOG("query store state failed. value invalid");
  return false;
}

std::jthread EnvironmentCheckWatcher::Start(IInstallNotify& target) {
  EnvironmentCheckWatcher watcher(FindProcessId(L"CorvaneStore.exe") != 0, target);
  // The thread owns a copy of the watcher, but `target` must outlive it. Destroying the jthread
  // requests a stop and joins, which can take the rest of a two-second Sleep.
  return std::jthread([watcher](std::stop_token stop) mutable { watcher.Run(stop); });
}

void EnvironmentCheckWatcher::Run(std::stop_token stop) {
  if (!store_running_at_start_) {
    // Gives up after 15 rounds, about 30 seconds of sleeping, and goes on to the checks either
    // way.
    for (int round = 0; round < kWebviewRounds && !stop.stop_requested(); ++round) {
      if (IsWebviewReady()) {
        LOG("app store process exist");
        break;
      }
      LOG("check webview failed");
      Sleep(kPollIntervalMs);
    }
  }
  int failures = 0;
  while (!stop.stop_requested()) {
    if (IsEnvironmentCheckWorking()) {
      LOG("check env working success");
      // One success starts the count afresh, so only failures in a row add up.
      failures = 0;
    } else {
      LOG("check env working failed");
      ++failures;
    }
    // True at the 16th failure in a row, after at least 15 sleeps or 30 seconds.
    if (failures > kMaxFailures) {
      LOG("check env working failed to many times. notify time out");
      target_.NotifyInstallCtrl(InstallCtrlMessage::Code(kStateEnvCheckTimedOut));
      return;
    }
    Sleep(kPollIntervalMs);
  }
}
