// Mutexes: thread ownership, recursion, blocking across processes, abandonment and time-outs.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "fixtures/scratch_root.h"
#include "helper_process.h"

namespace {

using KernelMutex = fixtures::RootTest;

// The helper answers with the wait result as decimal text, so the expected codes are kept as
// strings.
const std::string kAbandoned = std::to_string(WAIT_ABANDONED);
const std::string kTimeout = std::to_string(WAIT_TIMEOUT);

// Ownership has three levels here: one from creation and one from each wait. Three releases
// therefore succeed and the fourth fails. The INFINITE wait returns at once because the calling
// thread already owns the mutex.
TEST_F(KernelMutex, OwnershipIsRecursiveAndOnlyTheOwnerReleases) {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, L"Global\\recursive");
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);

  // This thread uses the very same handle, which shows that ownership belongs to the thread and
  // not to the handle or process.
  std::thread other([mutex] {
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  });
  other.join();

  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ReleaseMutex(mutex)) << i;
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);

  // Another thread can take the mutex only if the three releases really freed it.
  std::thread taker([mutex] {
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
  });
  taker.join();
  CloseHandle(mutex);
}

TEST_F(KernelMutex, InitialOwnershipIsOnlyForTheCreator) {
  HANDLE created = CreateMutexW(nullptr, FALSE, L"Local\\first");
  ASSERT_NE(created, nullptr);
  std::thread other([] {
    HANDLE opened = CreateMutexW(nullptr, TRUE, L"Local\\first");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(ReleaseMutex(opened));  // not owned: the existing mutex was only opened
    CloseHandle(opened);
  });
  other.join();
  // The wait succeeds at once because asking for initial ownership while opening an existing mutex
  // took nothing.
  EXPECT_EQ(WaitForSingleObject(created, 0), WAIT_OBJECT_0);
  ReleaseMutex(created);
  CloseHandle(created);
}

TEST_F(KernelMutex, ASingleInstanceMutexIsSeenExactlyWhileItsHolderRuns) {
  EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "Global\\CorvaneInstaller.exe"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  kernel_test::HelperProcess first;
  ASSERT_EQ(first.Ask("create-mutex Global\\CorvaneInstaller.exe 1"), "ok 0");

  HANDLE seen = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "Global\\CorvaneInstaller.exe");
  ASSERT_NE(seen, nullptr);
  // This handle and the second one below are closed before the helper is killed; either would keep
  // the object alive and make the later open succeed.
  CloseHandle(seen);
  HANDLE second = CreateMutexA(nullptr, TRUE, "Global\\CorvaneInstaller.exe");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(ReleaseMutex(second));  // opened, not owned: the first holder owns it
  CloseHandle(second);

  first.Kill();
  EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "Global\\CorvaneInstaller.exe"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  HANDLE next = CreateMutexA(nullptr, TRUE, "Global\\CorvaneInstaller.exe");
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_TRUE(ReleaseMutex(next));
  CloseHandle(next);
}

TEST_F(KernelMutex, AHeldMutexBlocksAnotherProcessUntilReleased) {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, L"Global\\held");
  ASSERT_NE(mutex, nullptr);
  kernel_test::HelperProcess other;
  ASSERT_EQ(other.Ask("open-mutex Global\\held"), "ok 0");
  EXPECT_EQ(other.Ask("wait-mutex 0"), kTimeout);
  EXPECT_EQ(other.Ask("wait-mutex 50"), kTimeout);

  // Send is used because Ask would wait for the answer, while this thread must go on to release
  // the mutex. The short Answer below times out without losing anything: the next Answer collects
  // the reply to this same command.
  other.Send("wait-mutex 10000");
  EXPECT_EQ(other.Answer(100), "no answer");  // blocked while we own it
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(other.Answer(), "0");
  const auto start = std::chrono::steady_clock::now();
  // The helper owns the mutex now, so this wait has to run its full time. The bound is 119 ms for
  // a 120 ms wait, leaving 1 ms for rounding.
  EXPECT_EQ(WaitForSingleObject(mutex, 120), WAIT_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(119));
  EXPECT_EQ(other.Ask("release-mutex"), "ok 0");
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

TEST_F(KernelMutex, AKilledOwnerLeavesTheMutexAbandoned) {
  kernel_test::HelperProcess owner;
  ASSERT_EQ(owner.Ask("create-mutex Global\\abandoned 1"), "ok 0");
  HANDLE mutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, L"Global\\abandoned");
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);

  kernel_test::HelperProcess waiter;
  ASSERT_EQ(waiter.Ask("open-mutex Global\\abandoned"), "ok 0");
  // The wait is sent before the kill, so the helper may already be blocked when the owner dies.
  // The expected answer is the same if it starts waiting only afterwards.
  waiter.Send("wait-mutex 10000");
  owner.Kill();
  EXPECT_EQ(waiter.Answer(), kAbandoned);  // the blocked waiter takes it over
  // The waiter owns the mutex after the abandoned result, so it is busy again for this thread.
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);

  // Whoever waits next after a killed owner gets it abandoned, with or without a time-out, and
  // owns it: normal from there on.
  waiter.Kill();
  EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(mutex));
  // Abandonment is reported once: after the new owner releases the mutex, the next wait is an
  // ordinary success.
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex));

  // Repeats the killed owner with a wait of 0, since the earlier one in this thread used INFINITE.
  kernel_test::HelperProcess last;
  ASSERT_EQ(last.Ask("open-mutex Global\\abandoned"), "ok 0");
  ASSERT_EQ(last.Ask("wait-mutex 0"), "0");
  last.Kill();
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(mutex);
}

// The thread ends two levels deep. If its count were carried over, the second release below would
// succeed.
TEST_F(KernelMutex, AThreadThatEndsOwningTheMutexAbandonsIt) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  ASSERT_NE(mutex, nullptr);
  std::thread owner([mutex] {
    EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
  });
  owner.join();
  EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_FALSE(ReleaseMutex(mutex));  // ownership starts over at one level
  CloseHandle(mutex);
}

TEST_F(KernelMutex, OwnershipOutlivesTheHandle) {
  // Closing every handle while owning is allowed; releasing needs a handle again, as on Windows.
  HANDLE mutex = CreateMutexW(nullptr, TRUE, L"closed-owned");
  ASSERT_NE(mutex, nullptr);
  CloseHandle(mutex);
  HANDLE fresh = CreateMutexW(nullptr, FALSE, L"closed-owned");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // A plain success, not an abandoned result, shows that this is a new mutex with no tie to the
  // one still owned when its last handle closed.
  EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_OBJECT_0);
  ReleaseMutex(fresh);
  CloseHandle(fresh);
}

}  // namespace
