/*
 * Gives one program its own driver profile over NVAPI. SetNvidiaProfile fills a table of function
 * pointers, initialises the library, opens a session and loads the stored settings into it; only
 * then can PrepareProfile look up or create the profile. The four settings are then set in the
 * session and reach the driver's store with the closing save. Status 0 means success throughout.
 */
#include "common/probes/nvidia_profile.h"

#include <windows.h>

#include <memory>


#include "common/base/file_helper.h"
#include "common/probes/nvapi_types.h"

namespace {

// Call through this table only after LoadApi returned true; then each pointer is set. Before that
// some or all are null.
struct Api {
  nvapi::InitializeFn initialize = nullptr;
  nvapi::CreateSessionFn create_session = nullptr;
  nvapi::DestroySessionFn destroy_session = nullptr;
  nvapi::UnloadFn unload = nullptr;
  nvapi::LoadSettingsFn load_settings = nullptr;
  nvapi::CreateProfileFn create_profile = nullptr;
  nvapi::CreateApplicationFn create_application = nullptr;
  nvapi::SaveSettingsFn save_settings = nullptr;
  nvapi::SetSettingFn set_setting = nullptr;
  nvapi::FindProfileByNameFn find_profile = nullptr;
  nvapi::RestoreProfileDefaultFn restore_default = nullptr;
};

// Fn is deduced from the field passed in, so the cast matches that field's type. An id the library
// does not know gives null and false.
template <typename Fn>
bool Resolve(nvapi::QueryInterfaceFn query, nvapi::InterfaceId id, Fn& target) {
  target = reinterpret_cast<Fn>(query(id));
  return target != nullptr;
}

// The library of the system folder, asked for every function in the documented order.
bool LoadApi(Api& api) {
  wchar_t system[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  // GetSystemDirectoryW returns 0 on failure and the needed size when the buffer is too small; in
  // both cases the buffer holds no usable path.
  if (length == 0 || length >= MAX_PATH) return false;
  // The full path keeps the DLL search order out of it: a file of the same name elsewhere is not
  // picked up. Without the driver the load fails and the caller gets false.
  HMODULE library = LoadLibraryW((std::wstring(system) + L"\\nvapi64.dll").c_str());
  if (!library) return false;
  const auto query = reinterpret_cast<nvapi::QueryInterfaceFn>(GetProcAddress(library, "nvapi_QueryInterface"));
  if (!query) return false;
  // The chain stops at the first unknown id and leaves the later pointers null, so a partly filled
  // table comes with false.
  return Resolve(query, nvapi::kInitialize, api.initialize) && Resolve(query, nvapi::kCreateSession, api.create_session) &&
         Resolve(query, nvapi::kDestroySession, api.destroy_session) && Resolve(query, nvapi::kUnload, api.unload) &&
         Resolve(query, nvapi::kLoadSettings, api.load_settings) &&
         Resolve(query, nvapi::kCreateProfile, api.create_profile) &&
         Resolve(query, nvapi::kCreateApplication, api.create_application) &&
         Resolve(query, nvapi::kSaveSettings, api.save_settings) && Resolve(query, nvapi::kSetSetting, api.set_setting) &&
         Resolve(query, nvapi::kFindProfileByName, api.find_profile) &&
         Resolve(query, nvapi::kRestoreProfileDefault, api.restore_default);
}

// UTF-16 into a fixed NVAPI text, cut to fit with its terminating NUL.
void CopyText(const std::wstring& text, nvapi::UnicodeString& target) {
  std::size_t used = 0;
  for (wchar_t c : text) {
    const auto code = static_cast<std::uint32_t>(c);
    // For a wchar_t wider than 16 bits: 0x1F600 less 0x10000 is 0xF600, which gives the pair
    // 0xD83D, 0xDE00. With the 16-bit wchar_t of Windows, existing pairs pass through the other
    // branch unit by unit.
    if (code > 0xFFFF) {
      if (used + 2 >= nvapi::kUnicodeStringMax) break;
      target[used++] = static_cast<nvapi::NvU16>(0xD800 + ((code - 0x10000) >> 10));
      target[used++] = static_cast<nvapi::NvU16>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      // One unit stays reserved for the NUL: at 2047 used units the loop ends and the NUL goes
      // into the last element.
      if (used + 1 >= nvapi::kUnicodeStringMax) break;
      target[used++] = static_cast<nvapi::NvU16>(code);
    }
  }
  target[used] = 0;
}

void SetDword(const Api& api, nvapi::SessionHandle session, nvapi::ProfileHandle profile, nvapi::NvU32 id,
              nvapi::NvU32 value) {
  // The structure takes 0x3020 bytes, so it lives on the heap; make_unique also zeroes the fields
  // not set here.
  auto setting = std::make_unique<nvapi::DrsSetting>();
  setting->version = nvapi::kSettingVersion;
  setting->settingId = id;
  setting->settingType = nvapi::kSettingDword;
  setting->predefinedValue.u32Value = value;
  setting->currentValue.u32Value = value;
  api.set_setting(session, profile, setting.get());
}

// The profile named after the program: found and reset, or created with the program in it.
bool PrepareProfile(const Api& api, nvapi::SessionHandle session, const std::wstring& file_name,
                    nvapi::ProfileHandle& profile) {
  const std::wstring stem = FileStem(file_name);
  auto profile_info = std::make_unique<nvapi::DrsProfile>();
  profile_info->version = nvapi::kProfileVersion;
  CopyText(stem + L" Nvidia Profile", profile_info->profileName);
  // An existing profile is reset first, so values from an earlier run do not mix with the new
  // ones. The program is not added again on this path.
  if (api.find_profile(session, profile_info->profileName, &profile) == 0)
    return api.restore_default(session, profile) == 0 && api.save_settings(session) == 0;
  // Creating the profile yields the handle that create_application needs to attach the program.
  if (api.create_profile(session, profile_info.get(), &profile) != 0) return false;
  auto application = std::make_unique<nvapi::DrsApplication>();
  application->version = nvapi::kApplicationVersion;
  CopyText(file_name, application->appName);
  CopyText(stem, application->userFriendlyName);
  return api.create_application(session, profile, application.get()) == 0;
}

}  // namespace

bool SetNvidiaProfile(const std::wstring& program_path) {
  Api api;
  if (!LoadApi(api) || api.initialize() != 0) return false;
  nvapi::SessionHandle session = nullptr;
  if (api.create_session(&session) != 0) {
    api.unload();
    return false;
  }
  // Only for use once the session exists: it closes the session before unloading the library, and
  // returns false so that callers can return its result directly.
  const auto fail = [&] {
    api.destroy_session(session);
    api.unload();
    return false;
  };
  if (api.load_settings(session) != 0) return fail();
  nvapi::ProfileHandle profile = nullptr;
  if (!PrepareProfile(api, session, PathFileName(program_path), profile)) return fail();
  SYSTEM_INFO system{};
  GetSystemInfo(&system);  // the logical processors
  // Four processors give 2, six or more give 0.
  SetDword(api, session, profile, nvapi::kOpenGlThreadedOptimization, system.dwNumberOfProcessors < 6 ? 2 : 0);
  SetDword(api, session, profile, nvapi::kOptimusGpu, 1);
  SetDword(api, session, profile, nvapi::kRenderingMode, 1);
  SetDword(api, session, profile, nvapi::kRenderingOptions, 0);
  if (api.save_settings(session) != 0) return fail();
  api.destroy_session(session);
  return true;
}
