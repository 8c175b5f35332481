// What the host tells about a process through /proc (its executable, its environment block,
// its argument list), and the reading of NUL-separated environment blocks. Stateless; any
// thread may call.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::host {

// Host path of the process's executable, without the " (deleted)" mark of a replaced file;
// empty when it cannot be read (the process ended, is a kernel thread or is another user's).
std::filesystem::path ImagePath(pid_t pid);

// The whole of the process's /proc file `name` ("environ", "cmdline", "stat"); empty when it
// cannot be read.
std::string ReadProcFile(pid_t pid, const char* name);

// The entries of a block of NUL-terminated texts (an environment block, an argument list).
std::vector<std::string_view> SplitNulSeparated(std::string_view block);

// Whether the environment entry "NAME=value" is the variable `name`.
bool IsVariable(std::string_view entry, std::string_view name);

// The value of the variable `name` in an environment block (a view into `block`), or nothing.
std::optional<std::string_view> VariableValue(std::string_view block, std::string_view name);

}  // namespace platform::host
