/*
 * Runs the built reg.exe as a child process and checks its output and exit code against the
 * registry calls made in the test process. Both sides work on the same registry, so a value
 * written by one must be seen by the other. Further tests give the tool machine descriptions it
 * must refuse, and hold a write transaction on the registry file during a query.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Transaction.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "child_process.h"
#include "fixtures/child_limit.h"
#include "fixtures/deep_input.h"
#include "fixtures/scratch_root.h"
#include "win32/system_root.h"

namespace {

using registry_tests::RunChild;

// No shell is involved, so backslashes and spaces in the arguments reach the tool as written, and
// only C++ escaping applies.
registry_tests::ChildResult Reg(const std::vector<std::string>& arguments, const std::string& input = {}) {
  return RunChild(fixtures::BuildDir() / "platform" / "tools" / "reg.exe", arguments, input);
}

class RegToolTest : public fixtures::RootTest {};

TEST_F(RegToolTest, ShowsValuesWrittenThroughTheApi) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Halvex\\Corvane", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::wstring path = L"D:\\Program Files\\Halvex\\Corvane";
  const ULONGLONG channel = 2001;
  // The length keeps the inner NULs: a, NUL, b, NUL, NUL make 5 units, where the pointer alone
  // would give just "a".
  const std::wstring multi(L"a\0b\0\0", 5);
  // The size counts bytes and includes the terminating NUL, hence the + 1.
  RegSetValueExW(key, L"InstallPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                 static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
  RegSetValueExW(key, L"ChannelId", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&channel), 8);
  RegSetValueExW(key, L"Blob", 0, REG_BINARY, reinterpret_cast<const BYTE*>("\x00\x09\x1F\xA0\xFF"), 5);
  RegSetValueExW(key, L"List", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi.data()),
                 static_cast<DWORD>(multi.size() * sizeof(wchar_t)));
  RegCloseKey(key);
  // An empty subkey, so that the plain query has a child to name after the values.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Halvex\\Corvane\\Env", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);

  const auto flat = Reg({"query", "HKLM\\SOFTWARE\\Halvex\\Corvane"});
  EXPECT_EQ(flat.exit_code, 0);
  // Values appear in the order they were written, not sorted. 2001 is printed as 0x7d1, and the
  // multi-string shows its separator as \0 and drops the closing NULs.
  EXPECT_EQ(flat.output,
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Halvex\\Corvane\n"
            "    InstallPath    REG_SZ    D:\\Program Files\\Halvex\\Corvane\n"
            "    ChannelId    REG_QWORD    0x7d1\n"
            "    Blob    REG_BINARY    00091FA0FF\n"
            "    List    REG_MULTI_SZ    a\\0b\n"
            "\n"
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvex\\Corvane\\Env\n");
  // The long root name must work like HKLM, and "channelid" must find ChannelId while the output
  // keeps the stored spelling.
  const auto one = Reg({"query", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvex\\Corvane", "/v", "channelid"});
  EXPECT_EQ(one.output, "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Halvex\\Corvane\n    ChannelId    REG_QWORD    0x7d1\n\n");
  const auto deep = Reg({"query", "HKLM\\SOFTWARE\\Halvex", "/s"});
  // With /s the subkey gets a block of its own, closed by an empty line; the plain listing above
  // ends right after its path.
  EXPECT_NE(deep.output.find("HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvex\\Corvane\\Env\n\n"), std::string::npos);
  // A missing key, a missing value and an unknown verb all give exit code 1.
  EXPECT_EQ(Reg({"query", "HKLM\\SOFTWARE\\Nobody"}).exit_code, 1);
  EXPECT_EQ(Reg({"query", "HKLM\\SOFTWARE\\Halvex\\Corvane", "/v", "Missing"}).exit_code, 1);
  EXPECT_EQ(Reg({"frobnicate", "HKLM\\SOFTWARE"}).exit_code, 1);
}

TEST_F(RegToolTest, AddAndDeleteChangeWhatTheApiSees) {
  // The data is given in hexadecimal, so the API must read back 16 below.
  EXPECT_EQ(Reg({"add", "HKCU\\Software\\Halvex\\Corvane\\Mark", "/v", "first_run", "/t", "REG_DWORD", "/d", "0x10", "/f"}).exit_code, 0);
  EXPECT_EQ(Reg({"add", "HKCU\\Software\\Halvex\\Corvane", "/ve", "/d", "text", "/f"}).exit_code, 0);
  // Data that is no number is refused for REG_DWORD.
  EXPECT_EQ(Reg({"add", "HKCU\\Software\\Halvex", "/v", "bad", "/t", "REG_DWORD", "/d", "nope", "/f"}).exit_code, 1);

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Halvex\\Corvane\\Mark", 0, KEY_READ, &key), ERROR_SUCCESS);
  // size goes in as the room available in value, 4 bytes, and comes back as the bytes written.
  DWORD value = 0, size = 4, type = 0;
  ASSERT_EQ(RegQueryValueExW(key, L"first_run", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(value, 16u);
  RegCloseKey(key);

  // Without /f the tool asks; "n" keeps the key.
  EXPECT_EQ(Reg({"delete", "HKCU\\Software\\Halvex"}, "n\n").exit_code, 0);
  // The declined delete also returned 0, so only opening a key below Halvex proves that the tree
  // is still there.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Halvex\\Corvane", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  // With /v only the value goes. The next delete removes Halvex together with the keys below it,
  // which leaves nothing for the last one to find, so that one returns 1.
  EXPECT_EQ(Reg({"delete", "HKCU\\Software\\Halvex\\Corvane\\Mark", "/v", "first_run", "/f"}).exit_code, 0);
  EXPECT_EQ(Reg({"delete", "HKCU\\Software\\Halvex", "/f"}).exit_code, 0);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Halvex", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Reg({"delete", "HKCU\\Software\\Halvex", "/f"}).exit_code, 1);
}

// A machine description that cannot be used stops the tool with the file and the key named,
// never with a registry error or with the built-in defaults.
TEST_F(RegToolTest, UnusableMachineDescriptionStopsWithTheFileAndTheKey) {
  const struct {
    std::optional<std::string> description;  // none: a folder in the file's place
    // Text that the output must contain, such as a key path; list positions count from 0, so
    // drives[1] is the second drive.
    const char* named;
  } cases[] = {
      {R"({"user":"Lin Wei",})", "not valid JSON"},
      {R"({"user":)" + fixtures::NestedJsonArrays(100000) + "}", "not valid JSON"},  // refused before any recursion
      {R"([1])", "must be a JSON object"},
      {R"({"elevated":"yes"})", "key \"elevated\""},
      {R"({"settings":{"collector_host":["127.0.0.1"]}})", "key \"settings.collector_host\""},
      {R"({"drives":[{"letter":"C"},{"letter":"DE"}]})", "key \"drives[1].letter\""},
      {R"({"drives":[{"letter":"C","free_bytes":-5}]})", "key \"drives[0].free_bytes\""},
      {R"({"drives":[{"letter":"C"},{"letter":"c"}]})", "drive C is described twice"},
      {R"({"windows":{"major":"10"}})", "key \"windows.major\""},
      {std::nullopt, "not a file"},
  };
  const auto machine_file = root_.Path() / "machine.json";
  for (const auto& c : cases) {
    // Cut to 60 characters because the nested case is more than 100000 long.
    SCOPED_TRACE(c.description.value_or("(a folder)").substr(0, 60));
    // The cases share one path, and create_directory would fail on the file left by the case
    // before.
    std::filesystem::remove_all(machine_file);
    if (c.description) {
      // The temporary stream closes at the end of this statement, so the text is on disk before
      // the tool starts.
      std::ofstream(machine_file, std::ios::trunc) << *c.description;
    } else {
      std::filesystem::create_directory(machine_file);
    }
    // Through a shell, to read the tool's standard error; on the stack of a Windows main thread.
    fixtures::ChildLimit stack(RLIMIT_STACK, 1024 * 1024);
    // The program path and the key travel as $0 and $1, so the shell does not interpret their
    // characters. exec puts the tool in the shell's place, which makes its exit code the one
    // RunChild sees, and 2>&1 is needed because RunChild collects standard output only.
    const auto result = RunChild("/bin/sh", {"-c", "exec \"$0\" query \"$1\" 2>&1",
                                             (fixtures::BuildDir() / "platform" / "tools" / "reg.exe").string(),
                                             "HKLM\\SOFTWARE"});
    // Differs from the 1 that a failed query returns, so the two kinds of failure can be told
    // apart.
    EXPECT_EQ(result.exit_code, 78);
    EXPECT_NE(result.output.find("machine description " + machine_file.string() + ": "), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(c.named), std::string::npos) << result.output;
  }
}

// A query only reads: it answers while another process holds the registry's write lock.
TEST_F(RegToolTest, QueryAnswersWhileAnotherProcessWrites) {
  // The value has to be there before the lock is taken, since adding it needs the write lock too.
  ASSERT_EQ(Reg({"add", "HKCU\\Software\\Halvex", "/v", "Mark", "/d", "1", "/f"}).exit_code, 0);
  SQLite::Database writer(platform::SystemRoot::Get().RegistryFile().string(), SQLite::OPEN_READWRITE);
  // IMMEDIATE takes SQLite's write lock at once, where a deferred transaction would hold none
  // until its first write. The lock lasts until this object rolls back at the end of the test.
  SQLite::Transaction holding(writer, SQLite::TransactionBehavior::IMMEDIATE);
  const auto query = Reg({"query", "HKCU\\Software\\Halvex", "/v", "Mark"});
  EXPECT_EQ(query.exit_code, 0) << query.output;
  EXPECT_NE(query.output.find("Mark    REG_SZ    1"), std::string::npos) << query.output;
}

}  // namespace
