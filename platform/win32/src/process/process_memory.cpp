// VirtualQueryEx over /proc/<pid>/maps.
#include <chrono>
#include <fstream>
#include <sstream>
#include <vector>

#include "win32/kernel_objects.h"
#include "win32/process.h"

namespace {

// One line of the maps file; the range is half open, so end is the first address past it.
struct Mapping {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  std::string permissions;
  bool file = false;
};

std::vector<Mapping> ReadMaps(DWORD pid) {
  std::vector<Mapping> maps;
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(in, line) && maps.size() < 1'000'000) {
    std::istringstream fields(line);
    std::string range, offset, device, inode, path;
    Mapping mapping;
    if (!(fields >> range >> mapping.permissions >> offset >> device >> inode)) continue;
    // The path is the rest of the line, since it may contain blanks; anonymous memory leaves it
    // empty.
    std::getline(fields >> std::ws, path);
    const auto dash = range.find('-');
    if (dash == std::string::npos) continue;
    mapping.start = std::stoull(range.substr(0, dash), nullptr, 16);
    mapping.end = std::stoull(range.substr(dash + 1), nullptr, 16);
    // Names such as [heap] and [stack] are not files: their inode is 0 and they don't begin with a
    // slash.
    mapping.file = inode != "0" && !path.empty() && path[0] == '/';
    maps.push_back(std::move(mapping));
  }
  return maps;
}

// The map of one process, kept while a walk moves upward through its space.
const std::vector<Mapping>& MapsFor(DWORD pid, std::uintptr_t address) {
  thread_local DWORD cached_pid = 0;
  thread_local std::uintptr_t last_address = 0;
  thread_local std::chrono::steady_clock::time_point read_at;
  thread_local std::vector<Mapping> cached;
  const auto now = std::chrono::steady_clock::now();
  // An upward walk reuses one snapshot instead of rereading the file for each region. Another
  // process, an address that did not rise, or a snapshot over a second old forces a fresh read.
  // The cache is per thread, and the returned reference holds until that thread's next call.
  if (pid != cached_pid || address <= last_address || now - read_at > std::chrono::seconds(1)) {
    cached = ReadMaps(pid);
    cached_pid = pid;
    read_at = now;
  }
  last_address = address;
  return cached;
}

DWORD Protection(const Mapping& mapping) {
  // Needs four permission characters; VirtualQueryEx skips shorter entries first.
  const bool read = mapping.permissions[0] == 'r', write = mapping.permissions[1] == 'w',
             execute = mapping.permissions[2] == 'x', shared = mapping.permissions[3] == 's';
  if (execute) return write ? PAGE_EXECUTE_READWRITE : read ? PAGE_EXECUTE_READ : PAGE_EXECUTE;
  // A private writable file mapping copies on write: "rw-p" on a file gives PAGE_WRITECOPY, on
  // anonymous memory PAGE_READWRITE.
  if (write) return mapping.file && !shared ? PAGE_WRITECOPY : PAGE_READWRITE;
  return read ? PAGE_READONLY : PAGE_NOACCESS;
}

}  // namespace

SIZE_T VirtualQueryEx(HANDLE process, LPCVOID address, PMEMORY_BASIC_INFORMATION buffer, SIZE_T length) {
  if (!buffer || length < sizeof(MEMORY_BASIC_INFORMATION)) {
    SetLastError(ERROR_BAD_LENGTH);
    return 0;
  }
  const DWORD pid = process == GetCurrentProcess() ? GetCurrentProcessId() : GetProcessId(process);
  if (pid == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // Rounded down to a 4 KiB page: 0x1234 becomes 0x1000.
  const auto wanted = reinterpret_cast<std::uintptr_t>(address) & ~std::uintptr_t{0xFFF};
  for (const auto& mapping : MapsFor(pid, wanted)) {
    // The kernel lists mappings in ascending order, so the first one ending above the address
    // either contains it or follows the gap it lies in.
    if (mapping.end <= wanted || mapping.permissions.size() < 4) continue;
    MEMORY_BASIC_INFORMATION info{};
    info.BaseAddress = reinterpret_cast<PVOID>(wanted);
    // With a mapping at 0x5000-0x8000, asking for 0x2000 gives a free region of 0x3000 bytes, and
    // asking for 0x6000 gives 0x2000 bytes of the mapping.
    if (wanted < mapping.start) {
      info.RegionSize = mapping.start - wanted;
      info.State = MEM_FREE;
      info.Protect = PAGE_NOACCESS;
    } else {
      info.AllocationBase = reinterpret_cast<PVOID>(mapping.start);
      info.RegionSize = mapping.end - wanted;
      info.Protect = Protection(mapping);
      info.AllocationProtect = info.Protect;
      info.State = info.Protect == PAGE_NOACCESS ? MEM_RESERVE : MEM_COMMIT;
      info.Type = !mapping.file ? MEM_PRIVATE : mapping.permissions[3] == 's' ? MEM_MAPPED : MEM_IMAGE;
    }
    *buffer = info;
    return sizeof(MEMORY_BASIC_INFORMATION);
  }
  // Nothing is mapped at or above the address; this failure is what ends a caller's walk.
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}
