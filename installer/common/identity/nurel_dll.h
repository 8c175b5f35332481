// NurelDll: the thin loader in front of the maker's identifier library "nurel.dll" (exports "a1"
// to initialise with an app key and a JSON text of parameters, "b" to read the 70-byte record
// whose leading NUL-terminated text is the identifier). It loads the library once (by full path,
// from a given folder or the executable's, and only when the file cannot be changed by
// non-administrators), initialises it once, and keeps the record once the library has filled
// it. Nothing is logged or thrown: every outcome is a code. The library is never unloaded.
// Init and GetId may be called from any thread; Instance is never destroyed, so a thread that is
// still inside the library at process exit touches nothing destroyed.
#pragma once

#include <windows.h>

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <string>

class NurelDll final {
 public:
  using Record = std::array<char, 70>;

  // Result codes of Load and Init.
  enum Code : int {
    kOk = 0,
    kNoExePath = 1,
    kNoBackslash = 2,
    kMissing = 3,
    kLoadFailed = 4,
    kNoInitExport = 5,
    kInitFailed = 6,
    kNoFolder = 7,
    kWritableByOthers = 8,  // the file may be replaced by non-administrators: not loaded
  };

  // The process-wide loader.
  static NurelDll& Instance();

  NurelDll() = default;
  NurelDll(const NurelDll&) = delete;
  NurelDll& operator=(const NurelDll&) = delete;

  // `folder` null: kNoFolder; empty: the folder of the process's executable.
  int Load(const wchar_t* folder);
  // Loads (when needed) and calls "a1" until it has once returned 0; `params` empty hands "a1"
  // the empty text, else MapToJson of it.
  int Init(const std::string& app_key, std::map<std::string, std::string> params, bool flag, const wchar_t* folder);
  // The record: all zero until "b" once filled it with a non-empty identifier, then fixed.
  const Record& GetId();

 private:
  std::atomic<bool> initialised_{false};
  std::mutex init_mutex_;
  std::mutex read_mutex_;
  HMODULE module_ = nullptr;
  Record record_{};
  std::string app_key_;
};

// The JSON object text of a text map: keys as they are, values escaped, no blanks.
std::string MapToJson(const std::map<std::string, std::string>& map);
// A text's content escaped for the inside of a JSON string, up to its first NUL byte.
std::string JsonEscape(const std::string& text);
