// Where the channel tool is built, beside the ipc tests.
#pragma once

#include <string>

namespace ipc_test {

inline std::string ChannelTool() { return IPC_CHANNEL_TOOL; }

}  // namespace ipc_test
