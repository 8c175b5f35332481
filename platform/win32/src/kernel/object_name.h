// Where a kernel object's name lives on disk: the name with `\` read as a folder separator, under
// Global/ or Local/ of the kernel object folder (a name without either prefix is Local), with the
// bytes a file name cannot hold ('/', NUL, and '%' itself) and the components "." and ".."
// percent-encoded, so no name reaches outside its namespace folder. Pure functions.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform::kernel::object_name {

// The file of the object called `name` under `kernel_object_dir`; nullopt, with the last error
// set (ERROR_INVALID_NAME, ERROR_FILENAME_EXCED_RANGE), for a name no file can stand for.
std::optional<std::filesystem::path> ToPath(const std::filesystem::path& kernel_object_dir, std::wstring_view name);

// The same in the current system root.
std::optional<std::filesystem::path> ToPath(std::wstring_view name);

}  // namespace platform::kernel::object_name
