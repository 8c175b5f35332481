/*
 * Reports which identifier family the default SDK channel stands for and hands out the two
 * identifiers. Both getters call isVeld first for its one-time log line, not for its answer: the
 * identifiers come from the same two sources either way.
 */
#include "common/identity/nurel_veld.h"

#include <windows.h>

#include <mutex>

#include "common/base/logger.h"
#include "common/identity/nurel_helper.h"
#include "common/identity/sdk_channel.h"
#include "common/base/text_util.h"
#include "report/telvar_client.h"

namespace nurel_veld {
namespace {

// How long the engine's environment record waits for the identifier library.
constexpr DWORD kDeviceIdWaitMs = 2000;

}  // namespace

bool NurelVeld::isVeld() {
  static const sdk_channel::VeldChannelInfo info = sdk_channel::VeldChannelInterface::GetDefault()->getChannelInfo();
  static const bool veld = info.type != 1;
  static std::once_flag logged;
  // The lambda needs no capture because both values are static, and they are set before it runs.
  // Concurrent first callers wait here until the line is logged.
  std::call_once(logged, [] {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    Logger::Instance().Log("[{}]process \"{}\" isVeld: {}, sdk_channel: {}",
                           LogLocation{std::source_location::current(), "operator ()"}, GetCurrentThreadId(),
                           "nurel_veld::NurelVeld::isVeld", WideToUtf8(path), veld ? "true" : "false", info.type);
  });
  return veld;
}

std::string NurelVeld::GetDeviceId() {
  isVeld();
  return nurel_helper::GetNurel36Within(kDeviceIdWaitMs);
}

std::string NurelVeld::GetGuid() {
  isVeld();
  return TelvarClient::TelvarDeviceId();
}

}  // namespace nurel_veld
