/*
 * Maps Windows module, resource and library calls onto the host's dynamic loader and the resources
 * embedded in the executable. A module handle is one of three things: the executable's image start
 * (null is often accepted for it), the load address of a shared object, or the address of a row in
 * a small table of built-in system modules. LoadLibraryW records its dlopen handles by load
 * address, and GetProcAddress and FreeLibrary find them there. One mutex guards that record and
 * the resources found so far.
 */
#include "win32/modules.h"
#include "win32/sysinfo.h"

#include <dlfcn.h>
#include <link.h>

#include <cwchar>
#include <cwctype>
#include <filesystem>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "win32/resources_embed.h"
#include "win32/system_root.h"
#include "win32/wide.h"

extern "C" char __executable_start;  // first byte of the executable's image (linker-defined)

namespace {

HMODULE ExecutableModule() { return reinterpret_cast<HMODULE>(&__executable_start); }

// Null stands for the program itself, as in the Windows calls.
bool IsExecutable(HMODULE module) { return !module || module == ExecutableModule(); }

// Host file of a module: the executable, or the shared object loaded at `module`.
std::optional<std::filesystem::path> ModuleFile(HMODULE module) {
  std::error_code ec;
  if (IsExecutable(module)) {
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return path;
  }
  Dl_info info{};
  // dladdr succeeds for addresses anywhere inside an object, so the base is compared as well: only
  // the exact load address counts as a module handle.
  if (!dladdr(module, &info) || info.dli_fbase != static_cast<void*>(module) || !info.dli_fname) return std::nullopt;
  return std::filesystem::absolute(info.dli_fname, ec);
}

// Resources found so far; an HRSRC points at its entry, which lives as long as the process.
struct FoundResource {
  platform::resources::Blob blob;
};

std::mutex& ModulesMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

// Entries are not erased, and std::map does not move its elements on insertion. Both matter
// because each HRSRC is a bare pointer into this map, read later without the lock.
std::map<std::pair<std::wstring, int>, FoundResource>& Found() {
  static auto* found = new std::map<std::pair<std::wstring, int>, FoundResource>;
  return *found;
}

// A resource type or name as an id ("#12" or MAKEINTRESOURCEW(12)); nullopt for a text.
std::optional<int> IdOf(LPCWSTR resource) {
  if (IS_INTRESOURCE(resource)) return static_cast<int>(reinterpret_cast<ULONG_PTR>(resource));
  if (resource[0] != L'#' || !resource[1]) return std::nullopt;
  int id = 0;
  for (const wchar_t* c = resource + 1; *c; ++c) {
    // The bound is tested before each further digit, so id reaches at most 65535 * 10 + 9 = 655359
    // and long digit strings cannot overflow it. A lone "#" was already treated as text.
    if (!std::iswdigit(*c) || id > 0xFFFF) return std::nullopt;
    id = id * 10 + (*c - L'0');
  }
  return id;
}

}  // namespace

DWORD GetModuleFileNameW(HMODULE module, LPWSTR file_name, DWORD size) {
  const auto host = ModuleFile(module);
  if (!host) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  const std::wstring path = platform::WindowsPath(*host);
  if (!file_name || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Equal sizes also truncate, since the NUL needs a place: a 10-character path with size 10
  // yields 9 characters plus the NUL, and returns 10.
  if (size <= path.size()) {  // truncated and terminated, as Windows does
    std::wmemcpy(file_name, path.c_str(), size - 1);
    file_name[size - 1] = L'\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::wmemcpy(file_name, path.c_str(), path.size() + 1);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(path.size());
}

namespace {

// System libraries that are always loaded, with the exports programs look up at run time.
struct SystemModule {
  const wchar_t* name;
  const char* export_name;
  FARPROC address;
};

// Each row is a module handle of its own with one export. GetModuleHandleW returns the first row
// whose name matches, so a second row for the same library would not be reached through it.
const SystemModule kSystemModules[] = {
    {L"NTDLL.DLL", "RtlGetNtVersionNumbers", reinterpret_cast<FARPROC>(&RtlGetNtVersionNumbers)},
};

// The row's address serves purely as an identity: it is unique and non-null, and is compared but
// not written through.
HMODULE SystemModuleHandle(const SystemModule& module) {
  return reinterpret_cast<HMODULE>(const_cast<SystemModule*>(&module));
}

FARPROC SystemExport(HMODULE module, const char* name) {
  for (const auto& candidate : kSystemModules)
    if (SystemModuleHandle(candidate) == module && std::strcmp(candidate.export_name, name) == 0) return candidate.address;
  return nullptr;
}

bool IsSystemModule(HMODULE module) {
  for (const auto& candidate : kSystemModules)
    if (SystemModuleHandle(candidate) == module) return true;
  return false;
}

}  // namespace

// Only the last path component counts, and the comparison ignores case. The executable's own file
// name is tried before the system table.
HMODULE GetModuleHandleW(LPCWSTR module_name) {
  if (!module_name) return ExecutableModule();
  std::wstring wanted = module_name;
  const std::size_t slash = wanted.find_last_of(L"\\/");
  if (slash != std::wstring::npos) wanted.erase(0, slash + 1);
  // A name without a dot gets the default extension, so "ntdll" becomes "ntdll.dll" and matches
  // NTDLL.DLL.
  if (wanted.find(L'.') == std::wstring::npos) wanted += L".dll";
  if (const auto host = ModuleFile(nullptr);
      host && platform::EqualsNoCase(platform::Utf8ToWide(host->filename().string()), wanted))
    return ExecutableModule();
  for (const auto& system : kSystemModules)
    if (platform::EqualsNoCase(wanted, system.name)) return SystemModuleHandle(system);
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

BOOL GetModuleHandleExW(DWORD flags, LPCWSTR module_name, HMODULE* module) {
  if (!module) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *module = nullptr;
  if (!(flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS)) {
    *module = GetModuleHandleW(module_name);
    return *module != nullptr;
  }
  Dl_info info{};
  // With the FROM_ADDRESS flag, module_name is not a string but any address inside the module
  // wanted.
  if (!dladdr(module_name, &info) || !info.dli_fbase) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  // Addresses inside the program are recognised by file and mapped to ExecutableModule(), the
  // handle the other calls compare against.
  const auto executable = ModuleFile(nullptr);
  std::error_code ec;
  const bool in_executable =
      executable && info.dli_fname && std::filesystem::equivalent(*executable, info.dli_fname, ec);
  *module = in_executable ? ExecutableModule() : static_cast<HMODULE>(info.dli_fbase);
  return TRUE;
}

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
  if (!name || !type) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!IsExecutable(module)) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  const auto id = IdOf(name);
  if (!id) {  // resources are embedded by number only
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  const auto type_id = IdOf(type);
  // Numeric types take one spelling: MAKEINTRESOURCEW(10) and "#10" both become "#10". Text types
  // are tried as given, then in upper case.
  const std::wstring type_name = type_id ? L"#" + std::to_wstring(*type_id) : std::wstring(type);
  platform::resources::Blob blob = platform::resources::Find(type_name, *id);
  if (!blob.data) blob = platform::resources::Find(platform::UpperCase(type_name), *id);
  if (!blob.data) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard lock(ModulesMutex());
  // The upper-case key makes repeated searches that differ only in case share one entry, and so
  // return the same HRSRC.
  auto& entry = Found()[{platform::UpperCase(type_name), *id}];
  entry.blob = blob;
  return reinterpret_cast<HRSRC>(&entry);
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
  if (!resource) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // The handle is the address of the resource's bytes themselves. Nothing is allocated, which is
  // why LockResource can return it unchanged and FreeResource has nothing to release.
  return const_cast<unsigned char*>(reinterpret_cast<const FoundResource*>(resource)->blob.data);
}

DWORD SizeofResource(HMODULE module, HRSRC resource) {
  if (!resource) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return static_cast<DWORD>(reinterpret_cast<const FoundResource*>(resource)->blob.size);
}

LPVOID LockResource(HGLOBAL resource_data) { return resource_data; }

BOOL FreeResource(HGLOBAL resource_data) { return FALSE; }

namespace {

// Libraries loaded through LoadLibraryW, by base address, with their dlopen handles (one per
// load, so FreeLibrary balances LoadLibraryW as on Windows).
std::map<HMODULE, std::vector<void*>>& Loaded() {
  static auto* loaded = new std::map<HMODULE, std::vector<void*>>;
  return *loaded;
}

// A name with a separator or colon is tried at that place only. A bare name is sought beside the
// executable first, then in the System folder, so a program's own copy wins.
std::optional<std::filesystem::path> FindLibrary(const std::wstring& name) {
  std::error_code ec;
  if (name.find_first_of(L"\\/:") != std::wstring::npos) {
    auto host = platform::HostPath(name);
    if (host && std::filesystem::is_regular_file(*host, ec)) return host;
    return std::nullopt;
  }
  if (auto exe = ModuleFile(nullptr)) {
    const auto beside = exe->parent_path() / platform::WideToUtf8(name);
    if (std::filesystem::is_regular_file(beside, ec)) return beside;
  }
  auto system = platform::HostPath(platform::SystemRoot::Get().KnownFolder("System") + L"\\" + name);
  if (system && std::filesystem::is_regular_file(*system, ec)) return system;
  return std::nullopt;
}

}  // namespace

HMODULE LoadLibraryW(LPCWSTR file_name) {
  if (!file_name || !*file_name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const auto host = FindLibrary(file_name);
  if (!host) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  void* handle = dlopen(host->c_str(), RTLD_NOW | RTLD_LOCAL);
  link_map* map = nullptr;
  if (!handle || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) {
    // The handle is closed here because it has not been recorded yet, and FreeLibrary could not
    // find it.
    if (handle) dlclose(handle);
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  // l_addr is the load offset, which for a shared object linked at zero equals the base address
  // dladdr reports; ModuleFile depends on that match.
  const auto module = reinterpret_cast<HMODULE>(map->l_addr);
  std::lock_guard lock(ModulesMutex());
  Loaded()[module].push_back(handle);
  SetLastError(ERROR_SUCCESS);
  return module;
}

BOOL FreeLibrary(HMODULE module) {
  void* handle = nullptr;
  {
    std::lock_guard lock(ModulesMutex());
    const auto it = Loaded().find(module);
    if (it == Loaded().end()) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return FALSE;
    }
    handle = it->second.back();
    it->second.pop_back();
    // Removing the entry with its last handle means a listed module has at least one, so back() is
    // valid here and in GetProcAddress.
    if (it->second.empty()) Loaded().erase(it);
  }
  // Runs after the lock is released, because the library's destructors may call back into these
  // functions and the mutex is not recursive.
  dlclose(handle);
  return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR proc_name) {
  if (!proc_name || IS_INTRESOURCE(proc_name)) {  // exports by ordinal do not exist here
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  // System modules go first because their handles are table rows that the dynamic loader knows
  // nothing about.
  if (IsSystemModule(module)) {
    if (const FARPROC address = SystemExport(module, proc_name)) return address;
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* handle = nullptr;
  {
    std::lock_guard lock(ModulesMutex());
    if (const auto it = Loaded().find(module); it != Loaded().end()) handle = it->second.back();
  }
  // RTLD_DEFAULT searches the program's global scope. Libraries opened by LoadLibraryW are
  // RTLD_LOCAL, so their exports need their own module handle.
  if (!handle && IsExecutable(module)) handle = RTLD_DEFAULT;
  if (!handle) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  void* symbol = dlsym(handle, proc_name);
  if (!symbol) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}
