// Shared helpers of the channel tests: the root's object files, a copy of a ring's shared bytes,
// senders run through the channel tool, and the check of a tool message's pattern.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "channel_tool_path.h"
#include "common/ipc/recv_buffer.h"
#include "common/ipc/shm_layout.h"
#include "fixtures/child_process.h"
#include "fixtures/scratch_root.h"

namespace ipc_test {

class ChannelTest : public fixtures::RootTest {
 protected:
  std::filesystem::path ObjectFile(const std::string& space, const std::string& name) const {
    return root_.Path() / "kobj" / space / name;
  }
  // A copy of the ring's shared bytes as an outside reader sees them.
  ipc::shm_layout::Ring ReadRing(const std::string& channel) const {
    ipc::shm_layout::Ring ring{};
    std::ifstream file(ObjectFile("Local", "__IPC_SHM____QU_CONN__64__8__" + channel), std::ios::binary);
    file.read(reinterpret_cast<char*>(&ring), sizeof(ring));
    EXPECT_EQ(file.gcount(), static_cast<std::streamsize>(sizeof(ring)));
    return ring;
  }
  // A message size whose chunk class this process has not opened yet. The process keeps every
  // pool it opens, so a case that needs a pool to vanish with its senders, or to start empty,
  // takes a class of its own, also when the whole suite runs in one process, or runs again.
  static std::size_t FreshClassSize() {
    static std::size_t next_class = 16;  // the other cases' messages stay below 16 KiB
    return 1024 * next_class++ + 100;
  }
  // Starts a sender, waits until it has sent and returns it still running (it holds its pools).
  static std::unique_ptr<fixtures::ChildProcess> StartSender(const std::string& channel, const std::string& sizes,
                                                             int count, int* sent, int tag = 1, int timeout = 0) {
    auto sender = std::make_unique<fixtures::ChildProcess>(std::vector<std::string>{
        ChannelTool(), "send", channel, sizes, std::to_string(count), std::to_string(tag), std::to_string(timeout)});
    const std::string line = sender->WaitFor("sent ", 20000);
    *sent = line.empty() ? -1 : std::stoi(line.substr(5));
    return sender;
  }
  // Runs a sender to its end.
  static int RunSender(const std::string& channel, const std::string& sizes, int count, int tag = 1, int timeout = 0) {
    int sent = 0;
    auto sender = StartSender(channel, sizes, count, &sent, tag, timeout);
    sender->CloseInput();
    sender->Wait(5000);
    return sent;
  }
  // The tool's message `seq` of sender `tag`: tag and seq, then pattern bytes.
  static std::vector<std::uint8_t> Message(std::uint32_t tag, std::uint32_t seq, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(tag * 31 + seq * 7 + i * 13);
    std::memcpy(bytes.data(), &tag, 4);
    std::memcpy(bytes.data() + 4, &seq, 4);
    return bytes;
  }
  static bool PatternOk(const ipc::recv_buffer& message, std::uint32_t tag, std::uint32_t seq) {
    if (message.size() < 8) return false;
    const auto expected = Message(tag, seq, message.size());
    return std::memcmp(message.data(), expected.data(), expected.size()) == 0;
  }
};

}  // namespace ipc_test
