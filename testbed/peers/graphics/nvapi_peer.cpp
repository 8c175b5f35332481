// nvapi64.dll as a test double: the one export nvapi_QueryInterface hands out the functions the
// profile writer asks for. It keeps a settings store in memory, takes its behaviour from the
// system root's machine description and appends every call as a JSON line to
// <root>/nvapi_calls.jsonl:
//   "nvapi": {"profiles": ["CorvaneAssistant Nvidia Profile"],   profiles that exist already
//             "fail": "SaveSettings",                            a call that returns -1
//             "missing": "SetSetting"}                           a function not handed out
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "common/probes/nvapi_types.h"

namespace {

using nlohmann::json;

// When PLATFORM_ROOT is not set, the path falls back to the working folder, giving
// "./machine.json" for instance.
std::string RootFile(const char* name) {
  const char* root = std::getenv("PLATFORM_ROOT");
  return std::string(root ? root : ".") + "/" + name;
}

// Reads the file anew on each use, so a test can change the behaviour between two calls. Parsing
// runs without exceptions: a file that is absent or malformed yields a non-object, which ends as
// an empty object, and callers then get their defaults.
json Behaviour() {
  std::ifstream in(RootFile("machine.json"));
  const json machine = json::parse(in, nullptr, false);
  return machine.is_object() ? machine.value("nvapi", json::object()) : json::object();
}

// Keeps the low byte of each unit, so only ASCII names survive unchanged. The bound comes before
// the text[i] check, so a full array without a terminator is not read past its end.
std::string Narrow(const nvapi::NvU16* text) {
  std::string narrow;
  for (int i = 0; i < nvapi::kUnicodeStringMax && text[i]; ++i) narrow.push_back(static_cast<char>(text[i]));
  return narrow;
}

// Appends the journal line first and picks the status afterwards, so a call scripted to fail still
// shows up in the journal. The mutex keeps lines from concurrent threads whole.
nvapi::Status Record(const std::string& call, json details = json::object()) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  details["call"] = call;
  std::ofstream(RootFile("nvapi_calls.jsonl"), std::ios::app) << details.dump() << '\n';
  return Behaviour().value("fail", "") == call ? -1 : 0;
}

// Only the addresses of these two serve, as non-null handles; every session shares one and every
// profile the other.
int session_token = 0;
int profile_token = 0;

nvapi::Status Initialize() { return Record("Initialize"); }
nvapi::Status Unload() { return Record("Unload"); }
// The handle is set even when the script makes the call return -1.
nvapi::Status CreateSession(nvapi::SessionHandle* session) {
  *session = &session_token;
  return Record("CreateSession");
}
nvapi::Status DestroySession(nvapi::SessionHandle) { return Record("DestroySession"); }
nvapi::Status LoadSettings(nvapi::SessionHandle) { return Record("LoadSettings"); }
nvapi::Status SaveSettings(nvapi::SessionHandle) { return Record("SaveSettings"); }
// Creating a profile is only journaled: FindProfileByName goes by the machine description and will
// not find it afterwards.
nvapi::Status CreateProfile(nvapi::SessionHandle, nvapi::DrsProfile* info, nvapi::ProfileHandle* profile) {
  *profile = &profile_token;
  return Record("CreateProfile", {{"version", info->version}, {"name", Narrow(info->profileName)}});
}
nvapi::Status CreateApplication(nvapi::SessionHandle, nvapi::ProfileHandle, nvapi::DrsApplication* application) {
  return Record("CreateApplication", {{"version", application->version},
                                      {"name", Narrow(application->appName)},
                                      {"friendly_name", Narrow(application->userFriendlyName)}});
}
// Both values are read through the u32 member whatever settingType says.
nvapi::Status SetSetting(nvapi::SessionHandle, nvapi::ProfileHandle, nvapi::DrsSetting* setting) {
  return Record("SetSetting", {{"version", setting->version}, {"id", setting->settingId},
                               {"type", setting->settingType}, {"value", setting->currentValue.u32Value},
                               {"predefined", setting->predefinedValue.u32Value}});
}
// With "profiles": ["A"], asking for "A" sets the handle and returns Record's status, while "B"
// leaves the handle untouched and returns -160, even if "fail" names this call. Both lookups are
// journaled.
nvapi::Status FindProfileByName(nvapi::SessionHandle, nvapi::NvU16* name, nvapi::ProfileHandle* profile) {
  const std::string wanted = Narrow(name);
  const nvapi::Status status = Record("FindProfileByName", {{"name", wanted}});
  for (const auto& existing : Behaviour().value("profiles", json::array())) {
    if (existing == wanted) {
      *profile = &profile_token;
      return status;
    }
  }
  return -160;  // NVAPI_PROFILE_NOT_FOUND
}
nvapi::Status RestoreProfileDefault(nvapi::SessionHandle, nvapi::ProfileHandle) { return Record("RestoreProfileDefault"); }

struct Entry {
  nvapi::NvU32 id;
  const char* name;
  void* function;
};

// Each name must equal the one its function passes to Record, so that "missing" and "fail" accept
// the same spelling. The functions lose their type here, so their signatures must match what the
// caller casts them back to.
const Entry kEntries[] = {
    {nvapi::kInitialize, "Initialize", reinterpret_cast<void*>(&Initialize)},
    {nvapi::kCreateSession, "CreateSession", reinterpret_cast<void*>(&CreateSession)},
    {nvapi::kDestroySession, "DestroySession", reinterpret_cast<void*>(&DestroySession)},
    {nvapi::kUnload, "Unload", reinterpret_cast<void*>(&Unload)},
    {nvapi::kLoadSettings, "LoadSettings", reinterpret_cast<void*>(&LoadSettings)},
    {nvapi::kCreateProfile, "CreateProfile", reinterpret_cast<void*>(&CreateProfile)},
    {nvapi::kCreateApplication, "CreateApplication", reinterpret_cast<void*>(&CreateApplication)},
    {nvapi::kSaveSettings, "SaveSettings", reinterpret_cast<void*>(&SaveSettings)},
    {nvapi::kSetSetting, "SetSetting", reinterpret_cast<void*>(&SetSetting)},
    {nvapi::kFindProfileByName, "FindProfileByName", reinterpret_cast<void*>(&FindProfileByName)},
    {nvapi::kRestoreProfileDefault, "RestoreProfileDefault", reinterpret_cast<void*>(&RestoreProfileDefault)},
};

}  // namespace

// C linkage and default visibility keep the export findable under its plain name. An unknown id
// and a function listed as "missing" both give null.
extern "C" __attribute__((visibility("default"))) void* nvapi_QueryInterface(nvapi::NvU32 id) {
  // Looked up per query, so a later change does not withdraw pointers already handed out.
  const std::string missing = Behaviour().value("missing", "");
  for (const auto& entry : kEntries)
    if (entry.id == id) return missing == entry.name ? nullptr : entry.function;
  return nullptr;
}
