/*
 * Gives processes started from the same executable path one shared, writable memory block per
 * section name. The section name and a hash of that path form the mapping name, so such processes
 * reach the same named mapping. The first successful view is kept in a map under a lock, and later
 * calls get that pointer back.
 */
#include "win32/image_section.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "win32/kernel_objects.h"
#include "win32/modules.h"

namespace {

std::wstring MappingName(const char* section_name) {
  wchar_t module[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, module, MAX_PATH);
  std::uint64_t hash = 1469598103934665603ull;  // FNV-1a of the executable's path
  for (const wchar_t* c = module; *c; ++c) {
    hash ^= static_cast<std::uint32_t>(*c);
    hash *= 1099511628211ull;
  }
  wchar_t suffix[32];
  swprintf(suffix, 32, L"_%016llx", static_cast<unsigned long long>(hash));
  std::wstring name = L"ImageSection_";
  // ".shared" gives ImageSection__shared_ followed by 16 hex digits.
  for (const char* c = section_name; *c; ++c) name += static_cast<wchar_t>(*c == '.' ? L'_' : *c);
  return name + suffix;
}

}  // namespace

void* SharedImageSection(const char* section_name, std::size_t size) {
  static std::mutex mutex;
  static auto* views = new std::map<std::string, void*>;  // kept until exit, as image sections are
  std::lock_guard lock(mutex);
  const auto found = views->find(section_name);
  // A hit ignores `size`: the first successful call for a name fixes it. Failures are not stored,
  // so a later call tries again.
  if (found != views->end()) return found->second;
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(size),
                                      MappingName(section_name).c_str());
  if (!mapping) return nullptr;
  void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size);
  if (!view) {
    CloseHandle(mapping);
    return nullptr;
  }
  // The mapping handle stays open for the process's life: the section must outlive every use.
  (*views)[section_name] = view;
  return view;
}
