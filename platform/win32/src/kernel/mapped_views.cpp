/*
 * Tracks the mapped views of this process in one locked map ordered by base address. Add enters a
 * view after its mmap; Remove and Describe then find it from any address inside it. An entry
 * shares ownership of the object's file, so the file stays open while the view exists.
 */
#include "mapped_views.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <mutex>

namespace platform::kernel::mapped_views {
namespace {

struct View {
  std::size_t size;
  DWORD protection;
  std::shared_ptr<ObjectFile> object;
};

std::uintptr_t PageSize() {
  static const auto size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  return size;
}

// The mask works because page sizes are powers of two. With 4096-byte pages, 5000 becomes 8192 and
// 4096 stays 4096.
std::uintptr_t RoundUpToPage(std::uintptr_t value) { return (value + PageSize() - 1) & ~(PageSize() - 1); }

struct ViewTable {
  std::mutex mutex;
  std::map<std::uintptr_t, View> views;  // by base address

  // The entry whose view (page rounded) holds `address`, or end(). Caller holds the mutex.
  std::map<std::uintptr_t, View>::iterator Find(const void* address) {
    const auto where = reinterpret_cast<std::uintptr_t>(address);
    // upper_bound gives the first view that starts above the address, so the one before it is the
    // only candidate. If there is none before it, the address lies below every view.
    auto it = views.upper_bound(where);
    if (it == views.begin()) return views.end();
    --it;
    return where - it->first < RoundUpToPage(it->second.size) ? it : views.end();
  }
};

ViewTable& Table() {
  static auto* table = new ViewTable;  // views may outlive every static
  return *table;
}

}  // namespace

void Add(void* base, std::size_t size, DWORD protection, std::shared_ptr<ObjectFile> object) {
  auto& table = Table();
  std::lock_guard lock(table.mutex);
  table.views[reinterpret_cast<std::uintptr_t>(base)] = View{size, protection, std::move(object)};
}

bool Remove(const void* address) {
  std::shared_ptr<ObjectFile> released;  // let go outside the table lock
  {
    auto& table = Table();
    std::lock_guard lock(table.mutex);
    auto it = table.Find(address);
    if (it == table.views.end()) return false;
    // Unmapping and erasing under one lock matters: the kernel may hand the same base to another
    // thread at once, and its Add must wait until the old entry is gone.
    munmap(reinterpret_cast<void*>(it->first), it->second.size);
    released = std::move(it->second.object);
    table.views.erase(it);
  }
  return true;
}

std::optional<MEMORY_BASIC_INFORMATION> Describe(const void* address) {
  auto& table = Table();
  std::lock_guard lock(table.mutex);
  auto it = table.Find(address);
  if (it == table.views.end()) return std::nullopt;
  const std::uintptr_t region_start = reinterpret_cast<std::uintptr_t>(address) & ~(PageSize() - 1);
  const std::uintptr_t view_end = it->first + RoundUpToPage(it->second.size);
  MEMORY_BASIC_INFORMATION info{};
  info.BaseAddress = reinterpret_cast<PVOID>(region_start);
  info.AllocationBase = reinterpret_cast<PVOID>(it->first);
  info.AllocationProtect = it->second.protection;
  // With 4 KiB pages, a view at 0x10000 of 0x1800 bytes ends at 0x12000. A query for 0x11234
  // starts at 0x11000 and reports 0x1000 bytes.
  info.RegionSize = view_end - region_start;
  info.State = MEM_COMMIT;
  info.Protect = it->second.protection;
  info.Type = MEM_MAPPED;
  return info;
}

}  // namespace platform::kernel::mapped_views
