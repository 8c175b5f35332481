// What the graphics peers share: whether they run elevated, and their journal entry.
#pragma once

#include <windows.h>

#include <nlohmann/json.hpp>
#include <filesystem>
#include <string>

#include "win32/journal.h"
#include "win32/system_root.h"
#include "win32/wide.h"

namespace graphics_peer {

inline bool Elevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const bool elevated =
      GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) && elevation.TokenIsElevated;
  CloseHandle(token);
  return elevated;
}

// Records "<kind>" with the arguments, the elevation and the working folder.
inline void RecordStart(const char* kind, int argc, char** argv) {
  nlohmann::json arguments = nlohmann::json::array();
  for (int i = 1; i < argc; ++i) arguments.push_back(argv[i]);
  platform::journal::Record(kind, {{"arguments", arguments}, {"elevated", Elevated()},
                                   {"folder", platform::WideToUtf8(platform::WindowsPath(std::filesystem::current_path()))}});
}

}  // namespace graphics_peer
