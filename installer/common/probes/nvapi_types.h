// The parts of NVIDIA's public driver API (NVAPI) that the profile writer uses, reached only
// through the library's one export "nvapi_QueryInterface": interface ids, the structures in
// their published layouts (version word = size | version << 16) and the function types.
// Nothing of NVAPI is linked. Plain declarations; the test library of NVAPI reads them too.
#pragma once

#include <cstdint>

namespace nvapi {

using NvU16 = std::uint16_t;
using NvU32 = std::uint32_t;
using Status = int;
using SessionHandle = void*;
using ProfileHandle = void*;

inline constexpr int kUnicodeStringMax = 2048;
inline constexpr int kBinaryDataMax = 4096;
using UnicodeString = NvU16[kUnicodeStringMax];

struct DrsProfile {  // NVDRS_PROFILE version 1
  NvU32 version;
  UnicodeString profileName;
  NvU32 gpuSupport;
  NvU32 isPredefined;
  NvU32 numOfApps;
  NvU32 numOfSettings;
};

struct DrsApplication {  // NVDRS_APPLICATION version 4
  NvU32 version;
  NvU32 isPredefined;
  UnicodeString appName;
  UnicodeString userFriendlyName;
  UnicodeString launcher;
  UnicodeString fileInFolder;
  NvU32 flags;
  UnicodeString commandLine;
};

struct DrsBinarySetting {
  NvU32 valueLength;
  std::uint8_t valueData[kBinaryDataMax];
};

union DrsSettingValue {
  NvU32 u32Value;
  DrsBinarySetting binaryValue;
  UnicodeString wszValue;
};

struct DrsSetting {  // NVDRS_SETTING version 1
  NvU32 version;
  UnicodeString settingName;
  NvU32 settingId;
  NvU32 settingType;  // 0: DWORD
  NvU32 settingLocation;
  NvU32 isCurrentPredefined;
  NvU32 isPredefinedValid;
  DrsSettingValue predefinedValue;
  DrsSettingValue currentValue;
};

inline constexpr NvU32 kProfileVersion = sizeof(DrsProfile) | (1u << 16);
inline constexpr NvU32 kApplicationVersion = sizeof(DrsApplication) | (4u << 16);
inline constexpr NvU32 kSettingVersion = sizeof(DrsSetting) | (1u << 16);
static_assert(kProfileVersion == 0x11014 && kApplicationVersion == 0x4500C && kSettingVersion == 0x13020);

inline constexpr NvU32 kSettingDword = 0;

// Interface ids of the functions, as nvapi_QueryInterface knows them.
enum InterfaceId : NvU32 {
  kInitialize = 0x0150E828,
  kCreateSession = 0x0694D52E,
  kDestroySession = 0xDAD9CFF8,
  kUnload = 0xD22BDD7E,
  kLoadSettings = 0x375DBD6B,
  kCreateProfile = 0xCC176068,
  kCreateApplication = 0x4347A9DE,
  kSaveSettings = 0xFCBC7E14,
  kSetSetting = 0x577DD202,
  kFindProfileByName = 0x7E4A9A0B,
  kRestoreProfileDefault = 0xFA5F6134,
};

// Setting ids and values the profile writes.
inline constexpr NvU32 kOpenGlThreadedOptimization = 0x20C1221E;
inline constexpr NvU32 kOptimusGpu = 0x10F9DC80;
inline constexpr NvU32 kRenderingMode = 0x10F9DC81;
inline constexpr NvU32 kRenderingOptions = 0x10F9DC84;

using QueryInterfaceFn = void* (*)(NvU32 id);
using InitializeFn = Status (*)();
using UnloadFn = Status (*)();
using CreateSessionFn = Status (*)(SessionHandle* session);
using DestroySessionFn = Status (*)(SessionHandle session);
using LoadSettingsFn = Status (*)(SessionHandle session);
using SaveSettingsFn = Status (*)(SessionHandle session);
using CreateProfileFn = Status (*)(SessionHandle session, DrsProfile* info, ProfileHandle* profile);
using CreateApplicationFn = Status (*)(SessionHandle session, ProfileHandle profile, DrsApplication* application);
using SetSettingFn = Status (*)(SessionHandle session, ProfileHandle profile, DrsSetting* setting);
using FindProfileByNameFn = Status (*)(SessionHandle session, NvU16* name, ProfileHandle* profile);
using RestoreProfileDefaultFn = Status (*)(SessionHandle session, ProfileHandle profile);

}  // namespace nvapi
