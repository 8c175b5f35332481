// Lifetime: an object lives while some process holds it, and goes with its last holder, however
// that holder ends.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fixtures/scratch_root.h"
#include "helper_process.h"
#include "win32/system_root.h"

namespace {

namespace fs = std::filesystem;

using KernelLifetime = fixtures::RootTest;

TEST_F(KernelLifetime, ObjectLastsUntilItsLastHandleCloses) {
  const fs::path file = platform::SystemRoot::Get().KernelObjectDir() / "Local" / "held";
  HANDLE first = CreateSemaphoreW(nullptr, 2, 5, L"held");
  HANDLE second = OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, L"held");
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(fs::exists(file));

  CloseHandle(first);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);  // still the same semaphore

  CloseHandle(second);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, L"held"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  HANDLE fresh = CreateSemaphoreW(nullptr, 0, 5, L"held");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_TIMEOUT);
  CloseHandle(fresh);
}

TEST_F(KernelLifetime, CloseHandleOfAStaleOrForeignHandleFails) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(mutex));
  EXPECT_FALSE(CloseHandle(mutex));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(KernelLifetime, ObjectGoesWithItsLastHolderProcessHoweverItEnds) {
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "exited");
    const fs::path file = platform::SystemRoot::Get().KernelObjectDir() / "Global" / "orphan";
    {
      kernel_test::HelperProcess holder;
      ASSERT_EQ(holder.Ask("create-mapping Global\\orphan 8192"), "ok 0");
      ASSERT_EQ(holder.Ask("fill 3 8192"), "ok 0");
      HANDLE seen = OpenFileMappingW(FILE_MAP_READ, FALSE, L"Global\\orphan");
      ASSERT_NE(seen, nullptr);
      CloseHandle(seen);
      ASSERT_TRUE(fs::exists(file));  // we were not the last holder
      killed ? holder.Kill() : holder.Exit();
    }
    EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, L"Global\\orphan"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(fs::exists(file));

    // A leftover file is never taken for a live object: a new create starts from zeros.
    kernel_test::HelperProcess leaver;
    ASSERT_EQ(leaver.Ask("create-mapping Global\\orphan 8192"), "ok 0");
    ASSERT_EQ(leaver.Ask("fill 3 8192"), "ok 0");
    leaver.Kill();
    ASSERT_TRUE(fs::exists(file));  // nobody removed it: the holder was killed
    HANDLE fresh = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"Global\\orphan");
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(fs::file_size(file), 4096u);
    std::ifstream bytes(file, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(bytes)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, std::string(4096, '\0'));
    CloseHandle(fresh);
  }
}

TEST_F(KernelLifetime, ConcurrentCreatorsAgreeOnOneObject) {
  // Many processes race to create-or-open one semaphore with a count of 1: exactly one count
  // exists, so exactly one of them can take it.
  constexpr int kProcesses = 6;
  kernel_test::HelperProcess helpers[kProcesses];
  for (auto& helper : helpers) helper.Send("create-semaphore Global\\race 1 1");
  int created = 0;
  for (auto& helper : helpers) {
    const std::string answer = helper.Answer();
    ASSERT_TRUE(answer == "ok 0" || answer == "ok 183") << answer;
    created += answer == "ok 0";
  }
  EXPECT_EQ(created, 1);
  int taken = 0;
  for (auto& helper : helpers) taken += helper.Ask("wait-semaphore 0") == "0";
  EXPECT_EQ(taken, 1);
}

}  // namespace
