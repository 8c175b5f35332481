// Whether a packet's claimed sender is a live process running one of the product's programs, as
// the process list tells. Stateless; any thread.
#pragma once

#include <cstdint>

namespace ipc {

bool IsProductProcess(std::uint64_t process_id);

}  // namespace ipc
