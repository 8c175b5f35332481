// Who may talk to the installer: a packet names its sender's process id, and the process list
// says which program that process runs. Programs of the product are told apart by file name;
// a control message must also come from a program in the product's install folder (or below it)
// or in the installer's own folder. Stateless; any thread.
#pragma once

#include <cstdint>

namespace ipc {

// A live process running one of the product's programs, wherever it lies.
bool IsProductProcess(std::uint64_t process_id);
// A live process running one of the product's programs from the product's install folder or
// the installer's own folder.
bool IsInstalledProductProcess(std::uint64_t process_id);

}  // namespace ipc
