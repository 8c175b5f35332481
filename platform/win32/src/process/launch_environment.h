// Environment variables through which a starter tells a child of ours how it was started. They
// are set for each child and never passed on unchanged to a grandchild.
#pragma once

namespace platform {

// The exact Windows command line the child was started with (UTF-8).
inline constexpr const char* kCommandLineVariable = "PLATFORM_COMMAND_LINE";
// Host path of the file the child writes its 32-bit exit code to.
inline constexpr const char* kExitFileVariable = "PLATFORM_EXIT_FILE";
// Process id of the starter: only its own child writes the exit file.
inline constexpr const char* kStarterPidVariable = "PLATFORM_STARTER_PID";
// The starter's system root, so that the child lives on the same machine.
inline constexpr const char* kRootVariable = "PLATFORM_ROOT";
// "0" for a restricted (not elevated) identity, "1" for an elevated one; inherited, as a
// child's identity is on Windows.
inline constexpr const char* kElevatedVariable = "PLATFORM_ELEVATED";

}  // namespace platform
