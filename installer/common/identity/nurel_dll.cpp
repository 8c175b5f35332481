/*
 * Loads an identifier library from a given folder or the executable's, starts it through one
 * export and reads its record through another. Init takes its lock, calls Load and then "a1"; only
 * after that succeeds does GetId call "b", with the app key Init stored. The two paths use
 * separate locks, so GetId does not wait for an Init in progress and returns the record as it
 * stands. The JSON functions build the parameter text that Init passes on.
 */
#include "common/identity/nurel_dll.h"

#include <windows.h>
#include <shlwapi.h>

#include <cwchar>

#include "common/process/file_security.h"

namespace {

constexpr DWORD kPathCapacity = 1024;
constexpr int kRecordSize = 70;

// The exports as the installer calls them.
using InitExport = int (*)(const char* app_key, int zero, const char* unused_1, const char* params,
                           const char* unused_2, bool flag);
using ReadExport = int (*)(const char* app_key, char* record, int size);

}  // namespace

NurelDll& NurelDll::Instance() {
  static auto* instance = new NurelDll;  // never destroyed, like the library it holds
  return *instance;
}

int NurelDll::Load(const wchar_t* folder) {
  if (module_) return kOk;
  if (!folder) return kNoFolder;
  wchar_t path[kPathCapacity] = {};
  if (*folder == L'\0') {
    const DWORD length = GetModuleFileNameW(nullptr, path, kPathCapacity);
    if (length == 0 || length >= kPathCapacity) return kNoExePath;  // a cut path names another file
    wchar_t* backslash = StrRChrW(path, nullptr, L'\\');
    if (!backslash) return kNoBackslash;
    *backslash = L'\0';
  } else {
    // The array starts zeroed and its last element is not written, so the text stays terminated
    // even when the copy stops at 1023 characters.
    wcsncpy(path, folder, kPathCapacity - 1);
  }
  if (!PathAppendW(path, L"nurel.dll") || !PathFileExistsW(path)) return kMissing;
  // The check must come before the load, because LoadLibraryW already runs the library's entry
  // code.
  if (IsWritableByOthers(path)) return kWritableByOthers;
  module_ = LoadLibraryW(path);
  return module_ ? kOk : kLoadFailed;
}

int NurelDll::Init(const std::string& app_key, std::map<std::string, std::string> params, bool flag,
                   const wchar_t* folder) {
  // Held through the load and "a1", so concurrent callers take turns. A module loaded by a failed
  // attempt is kept: the next Init ignores its folder and goes straight to "a1", perhaps with
  // other parameters.
  std::lock_guard lock(init_mutex_);
  if (initialised_) return kOk;
  if (const int code = Load(folder); code != kOk) return code;
  const auto init = reinterpret_cast<InitExport>(GetProcAddress(module_, "a1"));
  if (!init) return kNoInitExport;
  const std::string params_text = params.empty() ? std::string() : MapToJson(params);
  if (init(app_key.c_str(), 0, "", params_text.c_str(), "", flag) != 0) return kInitFailed;
  app_key_ = app_key;
  initialised_ = true;
  return kOk;
}

const NurelDll::Record& NurelDll::GetId() {
  std::lock_guard lock(read_mutex_);
  // The flag is read first: module_ and app_key_ are written before it is set, never after.
  if (initialised_ && record_[0] == '\0' && module_) {
    if (const auto read = reinterpret_cast<ReadExport>(GetProcAddress(module_, "b"))) {
      // Read into a local buffer, so a failed call leaves the stored record all zero and the next
      // GetId asks again.
      Record buffer{};
      if (read(app_key_.c_str(), buffer.data(), kRecordSize) == 0) record_ = buffer;
    }
  }
  return record_;
}

std::string MapToJson(const std::map<std::string, std::string>& map) {
  std::string json = "{";
  for (const auto& [key, value] : map) {
    // A size of 1 is the opening brace alone, so the first pair gets no comma.
    if (json.size() > 1) json += ',';
    json += '"' + key + "\":\"" + JsonEscape(value) + '"';
  }
  return json + "}";
}

std::string JsonEscape(const std::string& text) {
  const auto needs_escape = [](unsigned char c) { return c == '"' || c == '\\' || (c >= 0x01 && c <= 0x1F); };
  bool any = false;
  for (const char c : text) any = any || needs_escape(static_cast<unsigned char>(c));
  if (!any) return text;
  std::string escaped;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0) break;
    switch (byte) {
      case 0x08: escaped += "\\b"; break;
      case 0x09: escaped += "\\t"; break;
      case 0x0A: escaped += "\\n"; break;
      case 0x0C: escaped += "\\f"; break;
      case 0x0D: escaped += "\\r"; break;
      case '"': escaped += "\\\""; break;
      case '\\': escaped += "\\\\"; break;
      default:
        if (byte <= 0x1F) {
          static constexpr char kHex[] = "0123456789ABCDEF";
          escaped += "\\u00";
          escaped += kHex[byte >> 4];
          escaped += kHex[byte & 0xF];
        } else {
          escaped += c;
        }
    }
  }
  return escaped;
}
