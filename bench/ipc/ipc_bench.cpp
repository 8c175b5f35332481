// Shared-memory channels against an AF_UNIX SOCK_SEQPACKET socket pair, in one run and between
// real processes: one-way latency (half the round trip; median and p99) and throughput in
// messages per second for 64-byte, 1 KiB (chunk) and 70 KiB (chunk, and fragments with the
// chunk pool blocked) messages, and one sender to four receivers. Prints one table.
// Usage: ipc_bench [round trips per size, default 2000]
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/ipc/channel_handle.h"
#include "win32/system_root.h"

// The program plays both sides of every measurement: Main times the sends, while copies of the
// same executable, started by Spawn with a mode word, become the echo or sink that main() picks
// from that word. A run sets up its channel or socket pair, starts the children, pauses, times the
// traffic, sends a one-byte message to end them and reaps them. Because one byte means stop on
// both transports, a measured payload must be longer than that. The ping-pong functions fill the
// latency fields of Figures, and Main adds per_second from the throughput functions.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The descriptor on which a socket child finds its end; Spawn places it there, so the number need
// not be passed as an argument.
constexpr int kSocketFd = 3;

double Nanos(Clock::duration d) { return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()); }

// Starts this executable again with `args` after the program name. With the default `socket_fd` of
// -1 no descriptor is moved, as the shared-memory children find their channels by name.
pid_t Spawn(const std::vector<std::string>& args, int socket_fd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (socket_fd >= 0) posix_spawn_file_actions_adddup2(&actions, socket_fd, kSocketFd);
  std::vector<char*> argv;
  // Resolved once and kept static, so every child runs the same binary whatever argv[0] or the
  // working directory was.
  static std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  argv.push_back(self.data());
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void Reap(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
}

// --- children -------------------------------------------------------------------------------

// Receives on channel `in` until a 1-byte message; echoes every message back on channel `out`
// (`echo`), or answers there once at the end.
int ShmChild(const std::string& in, const std::string& out, bool echo) {
  ipc::channel_handle receiver;
  ipc::channel_handle sender;
  receiver.connect(in, false, ipc::channel_handle::kReceiver);
  sender.connect(out, false, ipc::channel_handle::kSender);
  for (;;) {
    // An empty result ends the loop just as the stop byte does, so a child whose messages cease
    // leaves instead of looping on.
    ipc::recv_buffer message = receiver.recv(5000);
    if (message.empty() || message.size() == 1) break;
    if (echo) sender.send(message.data(), message.size(), 1000);
  }
  if (echo) return 0;
  // The parent waits for one answer per sink, so the send is repeated until it reports success; a
  // lost answer would keep the parent's clock running up to its receive limit.
  const char done = 1;
  while (!sender.send(&done, 1, 1000)) usleep(1000);
  return 0;
}

// SOCK_SEQPACKET keeps message boundaries, so one recv gives one whole message as long as the
// buffer is larger; 1 MiB leaves ample room over the 70 KiB case.
int SocketEcho() {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = recv(kSocketFd, buffer.data(), buffer.size(), 0);
    // Covers the stop byte (1), a closed peer (0) and an error (-1).
    if (n <= 1) return 0;
    send(kSocketFd, buffer.data(), static_cast<std::size_t>(n), 0);
  }
}

// Messages arrive in order, so the stop byte is read after all the payload, and the answer tells
// the sender that everything before it was received.
int SocketSink() {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = recv(kSocketFd, buffer.data(), buffer.size(), 0);
    if (n <= 1) break;
  }
  const char done = 1;
  send(kSocketFd, &done, 1, 0);
  return 0;
}

// --- measurements ---------------------------------------------------------------------------

struct Figures {
  double median_ns = 0;
  double p99_ns = 0;
  double per_second = 0;
};

// Taken by value because it is sorted here; it must hold at least one sample. With 2000 samples
// the median is element 1000 and the p99 element 1980.
Figures Latencies(std::vector<double> one_way) {
  std::sort(one_way.begin(), one_way.end());
  return {one_way[one_way.size() / 2], one_way[one_way.size() * 99 / 100], 0};
}

// Gives started children time to connect their receivers; the first round trips are warm-up
// anyway, and a send before a receiver is there only fails.
void WaitForChildrenToConnect() { usleep(200000); }

Figures ShmPingPong(std::size_t size, int rounds, const std::string& tag) {
  const std::string in = "bench_in_" + tag;
  const std::string out = "bench_out_" + tag;
  ipc::channel_handle replies;
  // Connected before the child starts, so the first echo already has a receiver.
  replies.connect(out, false, ipc::channel_handle::kReceiver);
  const pid_t echo = Spawn({"shm-echo", in, out});
  WaitForChildrenToConnect();
  ipc::channel_handle sender;
  sender.connect(in, false, ipc::channel_handle::kSender);
  std::vector<std::uint8_t> message(size, 0x5A);
  std::vector<double> one_way;
  for (int i = 0; i < rounds + 50; ++i) {
    const auto start = Clock::now();
    sender.send(message.data(), message.size(), 1000);
    ipc::recv_buffer reply = replies.recv(5000);
    // The first 50 trips are warm-up and are dropped, as are trips without a reply. A round trip
    // of 3000 ns is stored as 1500 ns one way.
    if (i >= 50 && !reply.empty()) one_way.push_back(Nanos(Clock::now() - start) / 2);
  }
  const char stop = 0;
  sender.send(&stop, 1, 1000);
  Reap(echo);
  return Latencies(std::move(one_way));
}

// All sinks join the same channel, so one send serves every receiver, and the result counts
// messages sent, not deliveries: 200,000 messages in 0.5 s give 400,000 per second for one
// receiver or four.
double ShmThroughput(std::size_t size, int count, int receivers, const std::string& tag) {
  const std::string in = "bench_tp_" + tag;
  const std::string done_channel = "bench_done_" + tag;
  ipc::channel_handle done;
  done.connect(done_channel, false, ipc::channel_handle::kReceiver);
  std::vector<pid_t> sinks;
  for (int i = 0; i < receivers; ++i) sinks.push_back(Spawn({"shm-sink", in, done_channel}));
  WaitForChildrenToConnect();
  ipc::channel_handle sender;
  sender.connect(in, false, ipc::channel_handle::kSender);
  std::vector<std::uint8_t> message(size, 0x33);
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) sender.send(message.data(), message.size(), 5000);
  const char stop = 0;
  sender.send(&stop, 1, 5000);
  // The clock stops only after an answer has been awaited for each sink, so the time includes
  // draining the queue and not just handing messages over.
  for (int i = 0; i < receivers; ++i) done.recv(10000);
  const double seconds = Nanos(Clock::now() - start) / 1e9;
  for (pid_t sink : sinks) Reap(sink);
  return count / seconds;
}

Figures SocketPingPong(std::size_t size, int rounds) {
  int pair[2];
  socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair);
  const pid_t echo = Spawn({"sock-echo"}, pair[1]);
  // The child has its own copy of this end.
  close(pair[1]);
  std::vector<char> message(size, 0x5A);
  std::vector<char> reply(size + 1);
  std::vector<double> one_way;
  for (int i = 0; i < rounds + 50; ++i) {
    const auto start = Clock::now();
    send(pair[0], message.data(), message.size(), 0);
    recv(pair[0], reply.data(), reply.size(), 0);
    if (i >= 50) one_way.push_back(Nanos(Clock::now() - start) / 2);
  }
  // Length 1 sends the literal's terminating zero byte, which is the stop message.
  send(pair[0], "", 1, 0);
  Reap(echo);
  close(pair[0]);
  return Latencies(std::move(one_way));
}

// A socket pair joins just two ends, so each receiver gets its own pair and every message is sent
// once per receiver.
double SocketThroughput(std::size_t size, int count, int receivers) {
  std::vector<int> ends;
  std::vector<pid_t> sinks;
  for (int i = 0; i < receivers; ++i) {
    int pair[2];
    socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair);
    // Asks for a 4 MiB send buffer, so the sender can run further ahead before send blocks; the
    // kernel may grant less.
    int buffer = 4 << 20;
    setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
    sinks.push_back(Spawn({"sock-sink"}, pair[1]));
    close(pair[1]);
    ends.push_back(pair[0]);
  }
  // Sockets queue what is sent early, so this pause only keeps process start-up out of the timed
  // stretch.
  usleep(100000);
  std::vector<char> message(size, 0x33);
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    for (int end : ends) send(end, message.data(), message.size(), 0);
  }
  char answer = 0;
  for (int end : ends) {
    send(end, "", 1, 0);
    recv(end, &answer, 1, 0);
  }
  const double seconds = Nanos(Clock::now() - start) / 1e9;
  for (pid_t sink : sinks) Reap(sink);
  for (int end : ends) close(end);
  return count / seconds;
}

// Both ratios are shared memory over socket: below 1 is better for latency, above 1 for
// throughput. Medians of 1500 and 6000 ns print as 1.5, 6.0 and 0.25x.
void Row(const char* label, const Figures& shm, const Figures& socket) {
  std::printf("%-26s %9.1f %9.1f %9.1f %9.1f %6.2fx | %11.0f %11.0f %6.2fx\n", label, shm.median_ns / 1000,
              shm.p99_ns / 1000, socket.median_ns / 1000, socket.p99_ns / 1000, shm.median_ns / socket.median_ns,
              shm.per_second, socket.per_second, shm.per_second / socket.per_second);
}

int Main(int rounds) {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("ipc-bench-" + std::to_string(getpid()));
  platform::SystemRoot::Use(root);
  std::printf("%-26s %9s %9s %9s %9s %7s | %11s %11s %7s\n", "message", "shm med", "shm p99", "sock med", "sock p99",
              "lat x", "shm msg/s", "sock msg/s", "tp x");
  std::printf("%-26s %9s %9s %9s %9s %7s | %11s %11s %7s\n", "", "(us)", "(us)", "(us)", "(us)", "", "", "", "");
  const struct {
    const char* label;
    std::size_t size;
    bool block_chunks;
    int count;
  } cases[] = {
      {"64 B (one slot)", 64, false, 200000},
      {"1 KiB (chunk)", 1024, false, 100000},
      // Fragments first: once this process has opened the class's pool it stays open.
      {"70 KiB (fragments)", 70 * 1024, true, 1000},
      {"70 KiB (chunk)", 70 * 1024, false, 5000},
  };
  for (const auto& c : cases) {
    HANDLE blocker = nullptr;
    // FALSE leaves the mutex unowned; it is the open handle that counts, so it is held through
    // both shared-memory runs of this case.
    if (c.block_chunks) blocker = CreateMutexW(nullptr, FALSE, L"Global\\__IPC_SHM____CHUNK_INFO__72704");
    // Both 70 KiB cases have size 71680, so the suffix gives them separate channel names, "71680f"
    // and "71680c".
    const std::string tag = std::to_string(c.size) + (c.block_chunks ? "f" : "c");
    // The fragment case makes a tenth of the round trips, 200 by default, plus the warm-up.
    Figures shm = ShmPingPong(c.size, c.block_chunks ? rounds / 10 : rounds, tag);
    Figures socket = SocketPingPong(c.size, c.block_chunks ? rounds / 10 : rounds);
    shm.per_second = ShmThroughput(c.size, c.count, 1, tag);
    socket.per_second = SocketThroughput(c.size, c.count, 1);
    Row(c.label, shm, socket);
    // Closed before the next case, which needs the chunk pool available.
    if (blocker) CloseHandle(blocker);
  }
  Figures shm_fan;
  Figures socket_fan;
  shm_fan.per_second = ShmThroughput(64, 200000, 4, "fan");
  socket_fan.per_second = SocketThroughput(64, 200000, 4);
  // No latency is measured here; equal placeholders of 1 ns keep Row from dividing zero by zero
  // and print as 0.0 us and 1.00x.
  shm_fan.median_ns = socket_fan.median_ns = 1;
  Row("64 B to 4 receivers", shm_fan, socket_fan);
  std::printf("(msg/s to 4 receivers: messages the sender delivered to all four per second; the socket\n"
              " sender makes four sends per message)\n");
  // With an error code, a folder that cannot be removed does not throw after the table is printed.
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // The argument count is tested before any element is read; whatever matches no child mode is
  // taken as the parent's round count.
  if (args.size() == 3 && args[0] == "shm-echo") return ShmChild(args[1], args[2], true);
  if (args.size() == 3 && args[0] == "shm-sink") return ShmChild(args[1], args[2], false);
  if (args.size() == 1 && args[0] == "sock-echo") return SocketEcho();
  if (args.size() == 1 && args[0] == "sock-sink") return SocketSink();
  return Main(args.empty() ? 2000 : std::stoi(args[0]));
}
