/*
 * Answers, for a process type number, which channel the type receives on, what its inited mutex is
 * called and whether that mutex is tested before a send. The answers rest on one constant table,
 * and a number without a row is not an error: it gets the channel "UNKNOWN" and no mutex test.
 */
#include "common/ipc/client_type.h"

#include <fmt/format.h>

#include <unordered_map>

namespace ipc {
namespace {

struct TypeRow {
  const char* channel;
  bool tests_inited_mutex;
};

const std::unordered_map<std::int32_t, TypeRow>& Table() {
  // Built on the first call, once even if several threads arrive together, and only read after
  // that.
  static const std::unordered_map<std::int32_t, TypeRow> table = {
      {0, {"UNKNOWN", false}},
      {10001, {"AppStore", true}},
      {10002, {"Emulator", true}},
      {10003, {"Service", true}},
      {10004, {"Update", false}},
      {10005, {"Uninstall", false}},
      {10006, {"Assistant", true}},
      {10007, {"UNKNOWN", false}},
      {10008, {"Installer", false}},
      {10009, {"Launcher", false}},
      {10010, {"VirtualFileSystem", false}},
      {10011, {"InstallerDownloader", false}},
      {10013, {"VeskCrashNotifyHelper", false}},
      {10014, {"VeskHeadless", false}},
      {10015, {"rOvUdizidevi", true}},
      {10016, {"GameService", false}},
      {10017, {"CorvaneVm", false}},
      {10018, {"kAiDocSeeker", true}},
      {20001, {"DoruvAve", false}},
      {20002, {"PckioAssistant", false}},
      {30001, {"KiopcgameSdk", false}},
      {40001, {"PelmoraAppstore", false}},
      {50001, {"OmbraSdk", false}},
      {60001, {"TamoSdk", false}},
      {70001, {"Zaraza", false}},
  };
  return table;
}

}  // namespace

std::string ClientTypeName(ClientType type) {
  const auto found = Table().find(type);
  return found == Table().end() ? kUnknownChannel : found->second.channel;
}

// Creator and tester of the mutex both build its name here, so they must agree on `global` to
// meet: type 10003 gives "Global\corvane_ipc_inited_Service" or, in the session's own namespace,
// "corvane_ipc_inited_Service".
std::string InitedMutexName(ClientType type, bool global) {
  return fmt::format("{}corvane_ipc_inited_{}", global ? "Global\\" : "", ClientTypeName(type));
}

bool TestsInitedMutex(ClientType type) {
  const auto found = Table().find(type);
  return found != Table().end() && found->second.tests_inited_mutex;
}

}  // namespace ipc
