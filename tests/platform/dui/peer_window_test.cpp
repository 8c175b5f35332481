// Windows of another process of the same system root: found by class, raised (journalled),
// and forgotten when that process dies without cleaning up.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "dui/dui.h"
#include "fixtures/deep_input.h"
#include "fixtures/scratch_root.h"
#include "win32/journal.h"

namespace {

// The peer program with a pipe to its standard input and one from its standard output.
class Peer final {
 public:
  explicit Peer(const std::string& class_name) {
    int to_child[2];
    int from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
    const std::string program = (fixtures::BuildDir() / "testbed" / "helpers" / "dui_window_peer").string();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], STDIN_FILENO);
      dup2(from_child[1], STDOUT_FILENO);
      close(to_child[1]);
      close(from_child[0]);
      execl(program.c_str(), program.c_str(), class_name.c_str(), nullptr);
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    input_ = to_child[1];
    output_ = from_child[0];
  }
  ~Peer() {
    if (input_ >= 0) close(input_);
    if (output_ >= 0) close(output_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool WaitReady() {
    std::string line;
    char c;
    while (read(output_, &c, 1) == 1 && c != '\n') line += c;
    return line == "ready";
  }
  void Kill() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

class PeerWindowTest : public fixtures::RootTest {};

TEST_F(PeerWindowTest, FindsRaisesAndForgetsWindowsOfOtherProcesses) {
  DuiLib::SelectBackend(DuiLib::BackendKind::kHeadless);
  Peer peer("corvane_install");
  ASSERT_TRUE(peer.WaitReady());
  // An entry file that is not one (too deeply nested) is passed over.
  std::ofstream(root_.Path() / "windows" / "1.json")
      << R"({"class":"corvane_install","pid":1,"hwnd":1,"x":)" << fixtures::NestedJsonArrays(100000) << "}";

  const HWND found = FindWindowW(L"corvane_install", nullptr);
  ASSERT_NE(found, nullptr);
  EXPECT_TRUE(IsWindow(found));
  EXPECT_EQ(FindWindowW(L"corvane_install_sdk", nullptr), nullptr);
  DWORD pid = 0;
  GetWindowThreadProcessId(found, &pid);
  EXPECT_EQ(pid, static_cast<DWORD>(peer.pid()));

  ShowWindow(found, SW_SHOWNORMAL);
  EXPECT_TRUE(SetForegroundWindow(found));
  const auto raised = platform::journal::Read("window_foreground");
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(raised[0]["class"], "corvane_install");
  EXPECT_EQ(raised[0]["window_pid"], peer.pid());
  EXPECT_EQ(platform::journal::Read("window_show").size(), 1u);

  // A peer that dies without removing its entry leaves nothing to find.
  peer.Kill();
  EXPECT_EQ(FindWindowW(L"corvane_install", nullptr), nullptr);
  EXPECT_FALSE(IsWindow(found));
  EXPECT_FALSE(SetForegroundWindow(found));
}

}  // namespace
