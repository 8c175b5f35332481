// Test program on one channel: sends numbered, checkable messages, receives and checks them, or
// holds a receiver without reading until its standard input closes.
//   channel_tool send NAME SIZES COUNT TAG TIMEOUT_MS [Global]   (SIZES: comma list, used in turn; stays
//                                                       until its standard input closes)
//   channel_tool recv NAME COUNT IDLE_MS [gated]         ("msg TAG SEQ SIZE ok|bad" per message; gated:
//                                                       reads nothing before a line on its input)
//   channel_tool check NAME COUNT IDLE_MS SIZES          (receives up to COUNT messages, until IDLE_MS
//                                                       pass without one; then "checked N bad B dup D":
//                                                       messages, damaged or mis-sized ones, repeats;
//                                                       "progress N" after every 1000 messages on the way)
//   channel_tool hold NAME
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/ipc/channel_handle.h"

namespace {

constexpr int kProgressEvery = 1000;  // messages between two progress lines of a checking receiver

std::uint8_t PatternByte(std::uint32_t tag, std::uint32_t seq, std::size_t i) {
  return static_cast<std::uint8_t>(tag * 31 + seq * 7 + i * 13);
}

std::vector<std::uint8_t> Message(std::uint32_t tag, std::uint32_t seq, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = PatternByte(tag, seq, i);
  if (size >= 8) {
    std::memcpy(bytes.data(), &tag, 4);
    std::memcpy(bytes.data() + 4, &seq, 4);
  }
  return bytes;
}

std::vector<std::size_t> Sizes(const std::string& text) {
  std::vector<std::size_t> sizes;
  std::stringstream list(text);
  for (std::string item; std::getline(list, item, ',');) sizes.push_back(std::stoul(item));
  return sizes;
}

int Send(const std::string& name, const std::string& sizes_text, int count, std::uint32_t tag, std::uint64_t timeout,
         bool global) {
  const std::vector<std::size_t> sizes = Sizes(sizes_text);
  ipc::channel_handle handle;
  handle.connect(name, global, ipc::channel_handle::kSender);
  int sent = 0;
  for (int seq = 0; seq < count; ++seq) {
    const auto bytes = Message(tag, static_cast<std::uint32_t>(seq), sizes[static_cast<std::size_t>(seq) % sizes.size()]);
    if (handle.send(bytes.data(), bytes.size(), timeout)) ++sent;
  }
  std::printf("sent %d\n", sent);
  // Stay until told: chunk pools live only while some process holds them.
  char byte;
  while (read(STDIN_FILENO, &byte, 1) > 0) {
  }
  return 0;
}

// Whether a received message is the tool's message of its tag and sequence number, intact.
bool Intact(const ipc::recv_buffer& message, const std::vector<std::size_t>& sizes, std::uint32_t& tag,
            std::uint32_t& seq) {
  if (message.size() < 8) return false;
  std::memcpy(&tag, message.data(), 4);
  std::memcpy(&seq, message.data() + 4, 4);
  for (std::size_t i = 8; i < message.size(); ++i) {
    if (message.data()[i] != PatternByte(tag, seq, i)) return false;
  }
  return sizes.empty() || message.size() == sizes[seq % sizes.size()];
}

int Receive(const std::string& name, int count, std::uint64_t idle_ms, const std::vector<std::size_t>& sizes,
            bool summary, bool gated = false) {
  ipc::channel_handle handle;
  if (!handle.connect(name, false, ipc::channel_handle::kReceiver)) {
    std::printf("connect failed\n");
    return 2;
  }
  std::printf("ready\n");
  for (char byte = 0; gated && byte != '\n' && read(STDIN_FILENO, &byte, 1) > 0;) {
  }
  int received = 0;
  int bad = 0;
  int repeated = 0;
  std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
  while (received < count) {
    ipc::recv_buffer message = handle.recv(idle_ms);
    if (message.empty()) break;
    ++received;
    std::uint32_t tag = 0;
    std::uint32_t seq = 0;
    const bool ok = Intact(message, sizes, tag, seq);
    bad += ok ? 0 : 1;
    repeated += ok && !seen.insert({tag, seq}).second ? 1 : 0;
    if (!summary) std::printf("msg %u %u %zu %s\n", tag, seq, message.size(), ok ? "ok" : "bad");
    if (summary && received % kProgressEvery == 0) std::printf("progress %d\n", received);
  }
  if (summary) std::printf("checked %d bad %d dup %d\n", received, bad, repeated);
  std::printf("done %d\n", received);
  return 0;
}

int Hold(const std::string& name) {
  ipc::channel_handle handle;
  if (!handle.connect(name, false, ipc::channel_handle::kReceiver)) {
    std::printf("connect failed\n");
    return 2;
  }
  std::printf("ready\n");
  char byte;
  while (read(STDIN_FILENO, &byte, 1) > 0) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::vector<std::string> args(argv + 1, argv + argc);
  if ((args.size() == 6 || args.size() == 7) && args[0] == "send") {
    return Send(args[1], args[2], std::stoi(args[3]), static_cast<std::uint32_t>(std::stoul(args[4])), std::stoull(args[5]),
                args.size() == 7 && args[6] == "Global");
  }
  if ((args.size() == 4 || (args.size() == 5 && args[4] == "gated")) && args[0] == "recv") {
    return Receive(args[1], std::stoi(args[2]), std::stoull(args[3]), {}, false, args.size() == 5);
  }
  if (args.size() == 5 && args[0] == "check") {
    return Receive(args[1], std::stoi(args[2]), std::stoull(args[3]), Sizes(args[4]), true);
  }
  if (args.size() == 2 && args[0] == "hold") return Hold(args[1]);
  std::fprintf(stderr, "usage: channel_tool send|recv|hold ...\n");
  return 1;
}
