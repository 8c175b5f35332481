#include "common/identity/nurel_helper.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/base/built_in_settings.h"
#include "common/base/file_helper.h"
#include "common/identity/nurel_dll.h"
#include "report/telvar_client.h"

namespace nurel_helper {
namespace {

// Process-wide state; never destroyed, because a thread may still be inside the library at exit.
struct State {
  std::mutex init_mutex;
  bool initialised = false;
  std::mutex value_mutex;
  std::string identifier;

  // The bounded form: one attempt on its own thread at a time.
  std::mutex attempt_mutex;
  std::condition_variable attempt_done;
  bool attempt_running = false;
  // Real time: the bound protects callers from a library that hangs, whatever the test clock does.
  std::chrono::steady_clock::time_point attempt_deadline;
  std::string delivered;
};

State& Shared() {
  static auto* state = new State;
  return *state;
}

void RunAttempt() {
  const std::string identifier = GetNurel36();
  State& state = Shared();
  {
    std::lock_guard lock(state.attempt_mutex);
    if (!identifier.empty()) state.delivered = identifier;
    state.attempt_running = false;
  }
  state.attempt_done.notify_all();
}

}  // namespace

bool init() {
  State& state = Shared();
  std::lock_guard lock(state.init_mutex);
  if (state.initialised) return true;
  NurelDll& library = NurelDll::Instance();
  const std::string app_key = built_in_settings::Get("telvar_app_key");
  const std::wstring folder = GetModuleDirectory();
  int code = library.Init(app_key, {{"GUID", TelvarClient::TelvarDeviceId()}}, true, folder.c_str());
  if (code != NurelDll::kOk) code = library.Init(app_key, {}, false, L"");
  state.initialised = code == NurelDll::kOk;
  return state.initialised;
}

std::string GetNurel36() {
  State& state = Shared();
  {
    std::lock_guard lock(state.value_mutex);
    if (!state.identifier.empty()) return state.identifier;
  }
  if (!init()) return {};
  std::lock_guard lock(state.value_mutex);
  const NurelDll::Record& record = NurelDll::Instance().GetId();
  state.identifier.assign(record.begin(), std::find(record.begin(), record.end(), '\0'));
  return state.identifier;
}

std::string GetNurel36Within(DWORD wait_ms) {
  State& state = Shared();
  std::unique_lock lock(state.attempt_mutex);
  if (!state.delivered.empty()) return state.delivered;
  const auto now = std::chrono::steady_clock::now();
  if (!state.attempt_running) {
    try {
      std::thread(RunAttempt).detach();
    } catch (const std::system_error&) {
      return {};
    }
    state.attempt_running = true;
    state.attempt_deadline = now + std::chrono::milliseconds(wait_ms);
  }
  // An attempt past its own bound is left to finish alone: later callers do not wait for it.
  const auto until = std::min(state.attempt_deadline, now + std::chrono::milliseconds(wait_ms));
  state.attempt_done.wait_until(lock, until, [&] { return !state.attempt_running; });
  return state.delivered;
}

}  // namespace nurel_helper
