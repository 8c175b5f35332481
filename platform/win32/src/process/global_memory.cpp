#include "win32/global_memory.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace {

struct Block {
  void* data = nullptr;
  SIZE_T size = 0;
  int locks = 0;
  bool movable = false;
};

struct BlockTable {
  std::mutex mutex;
  std::map<void*, Block> blocks;  // by handle
};

BlockTable& Blocks() {
  static auto* table = new BlockTable;  // blocks may be freed during exit
  return *table;
}

void* Allocate(UINT flags, SIZE_T bytes) {
  // Zero-size blocks still get an address so that the handle is unique.
  void* data = (flags & GMEM_ZEROINIT) ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
  if (!data) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Block block{data, bytes, 0, (flags & GMEM_MOVEABLE) != 0};
  // A movable block's handle is a separate token: one byte of its own, never dereferenced.
  void* handle = block.movable ? std::malloc(1) : data;
  if (!handle) {
    std::free(data);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto& table = Blocks();
  std::lock_guard lock(table.mutex);
  table.blocks.emplace(handle, block);
  return handle;
}

void* Free(void* handle) {
  if (!handle) return nullptr;
  auto& table = Blocks();
  std::lock_guard lock(table.mutex);
  const auto it = table.blocks.find(handle);
  if (it == table.blocks.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return handle;
  }
  std::free(it->second.data);
  if (it->second.movable) std::free(handle);
  table.blocks.erase(it);
  return nullptr;
}

// Runs `use` on the block behind `handle` under the table lock, or sets ERROR_INVALID_HANDLE and
// gives `failed`.
template <typename Result, typename Use>
Result WithBlock(void* handle, Result failed, Use use) {
  auto& table = Blocks();
  std::lock_guard lock(table.mutex);
  const auto it = table.blocks.find(handle);
  if (it == table.blocks.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return failed;
  }
  return use(it->second);
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) { return Allocate(flags, bytes); }

LPVOID GlobalLock(HGLOBAL memory) {
  return WithBlock(memory, static_cast<LPVOID>(nullptr), [](Block& block) {
    if (block.movable) ++block.locks;
    return block.data;
  });
}

BOOL GlobalUnlock(HGLOBAL memory) {
  return WithBlock(memory, FALSE, [](Block& block) -> BOOL {
    if (block.movable && block.locks > 0) --block.locks;
    if (block.movable && block.locks > 0) return TRUE;
    SetLastError(NO_ERROR);
    return FALSE;
  });
}

SIZE_T GlobalSize(HGLOBAL memory) {
  return WithBlock(memory, SIZE_T{0}, [](Block& block) { return block.size; });
}

HGLOBAL GlobalFree(HGLOBAL memory) { return Free(memory); }

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) { return Allocate(flags, bytes); }

HLOCAL LocalFree(HLOCAL memory) { return Free(memory); }
