// Anonymous pipes between real processes: a child's redirected standard handles, reading until
// the pipe breaks, peeking without waiting, inheritance, and the pipe errors.
#include "win32/files.h"
#include "win32/pipes.h"
#include "win32/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fixtures/scratch_root.h"
#include "win32/system_root.h"
#include "win32/wide.h"

namespace {

// Runs a helper program with pipe ends or files as its standard handles and checks what arrives,
// along with the calls that must be refused. NewPipe makes the pipe, StartChild hands the ends
// over, WaitAndClose collects the exit code and ReadToEnd drains the rest. A pipe breaks only when
// its last write end is closed, in whichever process holds it, so the parent has to close its own
// write end before it calls ReadToEnd. One test needs no child and uses both ends in this process.
class PipesTest : public fixtures::RootTest {};

struct Pipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
};

// Both ends get the same inheritance setting; a caller that wants to keep one end from the child
// clears that end's flag afterwards. The size 0 asks for the default buffer.
Pipe NewPipe(bool inheritable) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, inheritable ? TRUE : FALSE};
  Pipe pipe;
  EXPECT_TRUE(CreatePipe(&pipe.read, &pipe.write, &attributes, 0)) << GetLastError();
  return pipe;
}

// The program path is quoted because it may contain spaces. The arguments are appended as they
// are, so any quoting inside them is up to the caller.
std::wstring ChildLine(const std::wstring& arguments) {
  return L"\"" + platform::WindowsPath(PIPE_CHILD_PATH) + L"\" " + arguments;
}

struct Standard {
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  HANDLE error = nullptr;
};

// CreateProcessW may write into the command line, so it gets a local, writable copy. Without
// STARTF_USESTDHANDLES the three standard handles would be ignored. The caller owns both handles
// in the result and passes them to WaitAndClose.
PROCESS_INFORMATION StartChild(const std::wstring& arguments, const Standard& standard, BOOL inherit_handles = TRUE) {
  std::wstring line = ChildLine(arguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = standard.input;
  startup.hStdOutput = standard.output;
  startup.hStdError = standard.error;
  PROCESS_INFORMATION info{};
  EXPECT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, inherit_handles, 0, nullptr, nullptr, &startup,
                             &info))
      << GetLastError();
  return info;
}

// Closes the process and the thread handle, so info must not be used for waiting or queries
// afterwards. The exit code has to be fetched before that.
DWORD WaitAndClose(PROCESS_INFORMATION& info) {
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return code;
}

// Reads until ReadFile fails; returns the text and the error that ended it.
std::pair<std::string, DWORD> ReadToEnd(HANDLE read) {
  std::string text;
  // Output longer than 512 bytes arrives over several reads, and one read may return less than the
  // buffer holds, so only the got bytes are appended.
  char buffer[512];
  DWORD got = 0;
  while (ReadFile(read, buffer, sizeof buffer, &got, nullptr)) text.append(buffer, got);
  return {text, GetLastError()};
}

TEST_F(PipesTest, RedirectedChildOutputIsReadUntilThePipeBreaks) {
  // Both entry points must pass the handles on alike; the ANSI one gets the same line as UTF-8.
  for (const bool ansi : {false, true}) {
    SCOPED_TRACE(ansi ? "CreateProcessA" : "CreateProcessW");
    Pipe pipe = NewPipe(true);
    // Only the write end goes to the child.
    ASSERT_TRUE(SetHandleInformation(pipe.read, HANDLE_FLAG_INHERIT, 0));
    PROCESS_INFORMATION info{};
    if (ansi) {
      std::string line = platform::WideToUtf8(ChildLine(L"alpha \"two words\" --err=gamma"));
      STARTUPINFOA startup{};
      startup.cb = sizeof startup;
      startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
      startup.hStdOutput = pipe.write;
      startup.hStdError = pipe.write;
      ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE, nullptr, nullptr,
                                 &startup, &info))
          << GetLastError();
    } else {
      info = StartChild(L"alpha \"two words\" --err=gamma", {nullptr, pipe.write, pipe.write});
    }
    // While the parent holds a write end, the ended child's pipe is empty but not broken.
    EXPECT_EQ(WaitAndClose(info), 0u);
    DWORD available = 0;
    EXPECT_TRUE(PeekNamedPipe(pipe.read, nullptr, 0, nullptr, &available, nullptr));
    // The three lines take 6 + 10 + 6 = 22 bytes, and they stay in the pipe after the child has
    // ended.
    EXPECT_EQ(available, std::string("alpha\ntwo words\ngamma\n").size());

    // This closes the last write end. Without it ReadToEnd would take the 22 bytes and then block,
    // because an empty pipe with a writer does not end.
    ASSERT_TRUE(CloseHandle(pipe.write));
    const auto [text, error] = ReadToEnd(pipe.read);
    EXPECT_EQ(text, "alpha\ntwo words\ngamma\n");
    EXPECT_EQ(error, ERROR_BROKEN_PIPE);
    EXPECT_FALSE(PeekNamedPipe(pipe.read, nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    CloseHandle(pipe.read);
  }
}

// The capture loop of the machine facts: wait briefly, drain what the peek reports, repeat until
// the child ends. A child writing more than the pipe holds must not stall it.
TEST_F(PipesTest, PeekAndReadDrainOutputLargerThanThePipe) {
  Pipe pipe = NewPipe(true);
  PROCESS_INFORMATION info = StartChild(L"--big=300000 done", {nullptr, pipe.write, pipe.write});
  std::string text;
  bool ended = false;
  while (!ended) {
    // The flag is set before the drain below, so the pass that sees the child end still empties
    // the pipe once more. Testing the process after the drain could lose the output written in
    // between.
    ended = WaitForSingleObject(info.hProcess, 50) == WAIT_OBJECT_0;
    DWORD available = 0;
    while (PeekNamedPipe(pipe.read, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
      char chunk[1024];
      DWORD got = 0;
      // The parent still holds a write end, so a read on an empty pipe would block; the peek for
      // available > 0 keeps that from happening.
      if (!ReadFile(pipe.read, chunk, 1023, &got, nullptr) || got == 0) break;
      text.append(chunk, got);
    }
  }
  EXPECT_EQ(WaitAndClose(info), 0u);
  // The 300000 bytes are followed by "done\n", which is 5 more.
  EXPECT_EQ(text.size(), 300000u + 5u);
  EXPECT_EQ(text.substr(text.size() - 5), "done\n");
  CloseHandle(pipe.write);
  CloseHandle(pipe.read);
}

TEST_F(PipesTest, PeekCopiesBytesThatTheNextReadStillReturns) {
  Pipe pipe = NewPipe(false);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(pipe.write, "hello", 5, &written, nullptr));
  EXPECT_EQ(written, 5u);

  char buffer[16] = {};
  // left starts at 7 so that the 0 expected below must have been written by the call.
  DWORD copied = 0, available = 0, left = 7;
  ASSERT_TRUE(PeekNamedPipe(pipe.read, buffer, 3, &copied, &available, &left));
  // Three of the five bytes are copied, but none is taken out, so available still counts all five.
  EXPECT_EQ(std::string(buffer, copied), "hel");
  EXPECT_EQ(available, 5u);
  EXPECT_EQ(left, 0u);
  ASSERT_TRUE(PeekNamedPipe(pipe.read, nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(available, 5u);

  DWORD got = 0;
  ASSERT_TRUE(ReadFile(pipe.read, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(std::string(buffer, got), "hello");
  ASSERT_TRUE(PeekNamedPipe(pipe.read, nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(available, 0u);

  // Without readers a write fails (and the process lives on).
  CloseHandle(pipe.read);
  EXPECT_FALSE(WriteFile(pipe.write, "x", 1, &written, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  // written held 5 from the first write; the failed one must reset it.
  EXPECT_EQ(written, 0u);
  CloseHandle(pipe.write);
}

TEST_F(PipesTest, StandardInputFromAPipeAndOutputToAFile) {
  Pipe input = NewPipe(true);
  // If the child inherited this end, it would itself be a writer of its own input, and closing the
  // parent's copy would never end that input.
  ASSERT_TRUE(SetHandleInformation(input.write, HANDLE_FLAG_INHERIT, 0));
  const std::wstring out_path = platform::WindowsPath(root_.Path() / "child-out.txt");
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  // The file has to be inheritable too, since it serves as the child's output and error.
  HANDLE file = CreateFileW(out_path.c_str(), GENERIC_WRITE, 0, &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();

  PROCESS_INFORMATION info = StartChild(L"first --copy-stdin last", {input.read, file, file});
  // The child has its own copy by now, so the parent's read end is no longer needed.
  CloseHandle(input.read);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(input.write, "piped\n", 6, &written, nullptr));
  CloseHandle(input.write);  // the child's input ends
  EXPECT_EQ(WaitAndClose(info), 0u);
  CloseHandle(file);

  std::ifstream in(root_.Path() / "child-out.txt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "first\npiped\nlast\n");
}

TEST_F(PipesTest, HandlesThatAreNotInheritedLeaveTheChildOnTheNullDevice) {
  struct Case {
    const char* name;
    bool pipe_inheritable;
    BOOL inherit_handles;
  };
  // Inheritance needs both the flag on the handle and the switch in CreateProcessW; each case
  // leaves one of them out.
  for (const Case& c : {Case{"handles not inherited", true, FALSE}, Case{"pipe not inheritable", false, TRUE}}) {
    SCOPED_TRACE(c.name);
    Pipe pipe = NewPipe(c.pipe_inheritable);
    // The odd start value 7 shows that the call overwrites flags.
    DWORD flags = 7;
    ASSERT_TRUE(GetHandleInformation(pipe.write, &flags));
    EXPECT_EQ(flags, c.pipe_inheritable ? HANDLE_FLAG_INHERIT : 0u);
    // Reading the null device ends at once, so --copy-stdin cannot hang.
    PROCESS_INFORMATION info = StartChild(L"lost --copy-stdin", {nullptr, pipe.write, pipe.write}, c.inherit_handles);
    EXPECT_EQ(WaitAndClose(info), 0u);
    // No child took over the write end, so this close breaks the pipe and ReadToEnd returns at
    // once with no text.
    CloseHandle(pipe.write);
    const auto [text, error] = ReadToEnd(pipe.read);
    EXPECT_EQ(text, "");
    EXPECT_EQ(error, ERROR_BROKEN_PIPE);
    CloseHandle(pipe.read);
  }
}

TEST_F(PipesTest, WrongEndsAndForeignHandlesAreRefused) {
  Pipe pipe = NewPipe(false);
  char byte = 0;
  DWORD count = 0;
  // Each end works in one direction only, and peeking counts as reading, so it is refused on the
  // write end as well.
  EXPECT_FALSE(ReadFile(pipe.write, &byte, 1, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(WriteFile(pipe.read, &byte, 1, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(PeekNamedPipe(pipe.write, nullptr, 0, nullptr, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(CreatePipe(&pipe.read, nullptr, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  PROCESS_INFORMATION info = StartChild(L"", {});
  // An open handle of the wrong kind gives the same error as a closed one, which the last check
  // below covers.
  EXPECT_FALSE(PeekNamedPipe(info.hProcess, nullptr, 0, nullptr, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetHandleInformation(info.hProcess, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(WaitAndClose(info), 0u);

  CloseHandle(pipe.read);
  CloseHandle(pipe.write);
  // pipe.read still holds the old handle value, and closing must have made that value unusable.
  EXPECT_FALSE(PeekNamedPipe(pipe.read, nullptr, 0, nullptr, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
