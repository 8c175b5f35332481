#include "common/nurel_helper.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/built_in_settings.h"
#include "common/file_helper.h"
#include "common/nurel_dll.h"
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

// What an initialisation hands the library, gathered on the caller's thread.
struct Inputs {
  std::string app_key;
  std::string device_id;
  std::wstring folder;
};

Inputs CurrentInputs() {
  return {built_in_settings::Get("telvar_app_key"), TelvarClient::TelvarDeviceId(), GetModuleDirectory()};
}

bool InitWith(const Inputs& inputs) {
  State& state = Shared();
  std::lock_guard lock(state.init_mutex);
  if (state.initialised) return true;
  NurelDll& library = NurelDll::Instance();
  int code = library.Init(inputs.app_key, {{"GUID", inputs.device_id}}, true, inputs.folder.c_str());
  if (code != NurelDll::kOk) code = library.Init(inputs.app_key, {}, false, L"");
  state.initialised = code == NurelDll::kOk;
  return state.initialised;
}

std::string GetNurel36With(const Inputs& inputs) {
  State& state = Shared();
  {
    std::lock_guard lock(state.value_mutex);
    if (!state.identifier.empty()) return state.identifier;
  }
  if (!InitWith(inputs)) return {};
  std::lock_guard lock(state.value_mutex);
  const NurelDll::Record& record = NurelDll::Instance().GetId();
  state.identifier.assign(record.begin(), std::find(record.begin(), record.end(), '\0'));
  return state.identifier;
}

void RunAttempt(const Inputs& inputs) {
  const std::string identifier = GetNurel36With(inputs);
  State& state = Shared();
  {
    std::lock_guard lock(state.attempt_mutex);
    if (!identifier.empty()) state.delivered = identifier;
    state.attempt_running = false;
  }
  state.attempt_done.notify_all();
}

}  // namespace

bool init() { return InitWith(CurrentInputs()); }

std::string GetNurel36() { return GetNurel36With(CurrentInputs()); }

std::string GetNurel36Within(DWORD wait_ms) {
  State& state = Shared();
  std::unique_lock lock(state.attempt_mutex);
  if (!state.delivered.empty()) return state.delivered;
  const auto now = std::chrono::steady_clock::now();
  if (!state.attempt_running) {
    // Detached: a library that hangs cannot be joined. The attempt uses only what it owns (the
    // never-destroyed state and library, and its copy of the inputs), so it may outlive shutdown.
    try {
      std::thread(RunAttempt, CurrentInputs()).detach();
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
