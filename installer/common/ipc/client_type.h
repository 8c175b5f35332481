// The product's process types, the receive channel of each, and the name of the "inited" mutex
// by which a process shows that its channel is open. The table is fixed and only read; any
// thread.
#pragma once

#include <cstdint>
#include <string>

namespace ipc {

// A number outside the table is still a valid value: it names the channel "UNKNOWN".
enum ClientType : std::int32_t {
  kClientUnknown = 0,
  kClientAppStore = 10001,
  kClientEmulator = 10002,
  kClientService = 10003,
  kClientUpdate = 10004,
  kClientUninstall = 10005,
  kClientAssistant = 10006,
  kClientInstaller = 10008,
  kClientLauncher = 10009,
  kClientVirtualFileSystem = 10010,
  kClientInstallerDownloader = 10011,
  kClientVeskCrashNotifyHelper = 10013,
  kClientVeskHeadless = 10014,
  kClientROvUdizidevi = 10015,
  kClientGameService = 10016,
  kClientCorvaneVm = 10017,
  kClientKAiDocSeeker = 10018,
  kClientDoruvAve = 20001,
  kClientPckioAssistant = 20002,
  kClientKiopcgameSdk = 30001,
  kClientPelmoraAppstore = 40001,
  kClientOmbraSdk = 50001,
  kClientTamoSdk = 60001,
  kClientZaraza = 70001,
};

inline constexpr const char* kUnknownChannel = "UNKNOWN";

// The channel name of a type; "UNKNOWN" for a number not in the table.
std::string ClientTypeName(ClientType type);
// "{prefix}corvane_ipc_inited_{channel}", the prefix "Global\" when `global`.
std::string InitedMutexName(ClientType type, bool global);
// Whether a type's readiness is tested through its inited mutex before a send.
bool TestsInitedMutex(ClientType type);

}  // namespace ipc
