// The engine's states and the record by which the engine (and the environment-check intake)
// tells the front end about a change. The sender builds the record on its stack for one call;
// a front end that acts later copies it. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

enum EngineState : std::int32_t {
  kStateNotStarted = 0,
  kStateStart = 1,
  kStateDownloadInit = 2,
  kStateDownloading = 3,
  kStateDownloadComplete = 4,
  kStateInstallStart = 5,
  kStateInstalling = 6,
  kStateInstallEnd = 7,
  kStateComplete = 8,
  // Message codes of the store's environment check only; the engine never takes them.
  kStateEnvCheckPassed = 9,
  kStateEnvCheckCancelled = 10,
  kStateEnvCheckTimedOut = 11,
  kStateEnvCheckFailed = 12,
  kStateError = 100,
  kStateCancelled = 101,
};

// 8, 100 and 101: no operation leaves them.
constexpr bool IsFinalState(std::int32_t state) {
  return state == kStateComplete || state == kStateError || state == kStateCancelled;
}

struct InstallCtrlMessage final {
  std::int32_t code = kStateNotStarted;     // an EngineState
  std::optional<std::int32_t> type;         // component type (installing, download progress)
  std::optional<double> percent;            // 0 to 100
  std::optional<std::uint64_t> count;       // number of components (installing)
  std::optional<std::string> message;       // the environment check's failure text (code 12)

  // A message with the code alone.
  static InstallCtrlMessage Code(std::int32_t code) {
    InstallCtrlMessage message;
    message.code = code;
    return message;
  }
};
