// The crash logger in a real crashing process: the crash-peer program registers the installer's
// handler as start-up does and crashes; its log must hold the handler's line and the starter must
// see the crash's own exit code.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "feedback_fixture.h"
#include "tool/feedback.h"
#include "fixtures/scratch_root.h"
#include "win32/system_root.h"
#include "win32/wide.h"

namespace {

// The two codes are kept apart because they can differ: an abort ends the process with exit code
// 3, yet the handler logs 1073741845 (0x40000015). For the other cases they are one value, written
// in hex here and in decimal as the log prints it: 0xC0000005 is 3221225477.
struct CrashCase {
  const char* how;
  DWORD exit_code;       // what the starter sees
  DWORD exception_code;  // what the handler logs
};

class CrashLoggerTest : public FeedbackTest, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(CrashLoggerTest, CrashLeavesItsLineAndItsExitCode) {
  const CrashCase& crash = GetParam();
  const std::wstring peer = platform::WindowsPath(fixtures::BuildDir() / "testbed" / "peers" / "crash" / "crash-peer");
  // The quotes keep a build path with spaces in one piece. The string is not const because
  // CreateProcessW may write into the command line buffer it is given.
  std::wstring line = L"\"" + peer + L"\" " + platform::Utf8ToWide(crash.how);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
  // The exit code is final only once the process has ended; read earlier, it would be STILL_ACTIVE
  // (259).
  ASSERT_EQ(WaitForSingleObject(info.hProcess, 60000), WAIT_OBJECT_0);
  DWORD exit_code = 0;
  ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &exit_code));
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);

  EXPECT_EQ(exit_code, crash.exit_code);
  // The peer's process id is part of the pattern, so a line logged by another process, such as
  // this test, does not count.
  const std::regex expected(R"(\[\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[\d+\.)" + std::to_string(info.dwProcessId) +
                            R"(\]\[ExceptionHandler\]: Crash!!!, exception code: )" +
                            std::to_string(crash.exception_code) + R"(, exception address: 0x[0-9a-f]+\n)");
  const std::string log = InstallerLog();
  // A default-made sregex_iterator is the end, so the distance is the number of matches. Exactly
  // one is wanted: a handler that logs the same crash twice fails as well.
  const auto lines = std::distance(std::sregex_iterator(log.begin(), log.end(), expected), std::sregex_iterator());
  EXPECT_EQ(lines, 1) << log;
}

INSTANTIATE_TEST_SUITE_P(Crashes, CrashLoggerTest,
                         ::testing::Values(CrashCase{"segv", 0xC0000005, 3221225477u},
                                           CrashCase{"thread-segv", 0xC0000005, 3221225477u},
                                           CrashCase{"fpe", 0xC0000094, 3221225620u},
                                           CrashCase{"abort", 3, 1073741845u}),
                         [](const auto& info) {
                           // GoogleTest allows no dash in a parameter name, so "thread-segv"
                           // becomes "thread_segv".
                           std::string name = info.param.how;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// The program's own throws pass the handler too, also those it catches itself: one line each.
TEST_F(FeedbackTest, ThrowsThatTheProgramCatchesLeaveALineEach) {
  // A vectored handler runs before the search for a catch block, which is why it sees throws that
  // are caught afterwards. The 0 puts it at the end of the handler list, and the returned pointer
  // is what removes it again.
  const PVOID handler = AddVectoredExceptionHandler(0, feedback::ExceptionHandler);
  ASSERT_NE(handler, nullptr);
  try {
    [[maybe_unused]] const auto value = nlohmann::json::parse("{\"unfinished\": ");
  } catch (const nlohmann::json::parse_error&) {
  }
  try {
    throw std::runtime_error("clipboard");
  } catch (const std::runtime_error&) {
  }
  // The throw after this must leave no line, which is why the count at the end is 2 and not 3.
  RemoveVectoredExceptionHandler(handler);
  try {
    throw std::runtime_error("after the handler is gone");
  } catch (const std::runtime_error&) {
  }

  // 3765269347 is 0xE06D7363, the code that Microsoft's C++ runtime raises for a throw of whatever
  // type, so the parse error and the runtime_error both match.
  const std::regex line("\\[ExceptionHandler\\]: Crash!!!, exception code: 3765269347, exception address: 0x[0-9a-f]+\n");
  const std::string log = InstallerLog();
  EXPECT_EQ(std::distance(std::sregex_iterator(log.begin(), log.end(), line), std::sregex_iterator()), 2) << log;
}

}  // namespace
