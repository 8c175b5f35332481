// The process's table of mapped views: each view keeps its mapping's object alive until it is
// unmapped, and answers VirtualQuery for addresses inside it. Process-wide; any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "object_file.h"
#include "win32/kernel_objects.h"

namespace platform::kernel::mapped_views {

void Add(void* base, std::size_t size, DWORD protection, std::shared_ptr<ObjectFile> object);
// Unmaps the view holding `address`; false when no view holds it.
bool Remove(const void* address);
// The region from `address`'s page to the end of its view; nullopt outside every view.
std::optional<MEMORY_BASIC_INFORMATION> Describe(const void* address);

}  // namespace platform::kernel::mapped_views
