// Semaphores: counting with a maximum, waits and time-outs, posts across processes, and
// SignalObjectAndWait.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "fixtures/scratch_root.h"
#include "helper_process.h"

namespace {

using KernelSemaphore = fixtures::RootTest;

TEST_F(KernelSemaphore, CountsUpToItsMaximum) {
  HANDLE semaphore = CreateSemaphoreW(nullptr, 1, 3, L"Global\\_cond_sem__waiter_cond___RD_CONN__Installer");
  ASSERT_NE(semaphore, nullptr);
  LONG previous = -1;
  EXPECT_TRUE(ReleaseSemaphore(semaphore, 2, &previous));
  EXPECT_EQ(previous, 1);
  // The count is now 1 + 2 = 3, the maximum, so a further post is refused whole and changes
  // nothing.
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, &previous));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  EXPECT_EQ(previous, 1);  // untouched by the failed post
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // Three waits take the count from 3 to 0 and the fourth finds nothing, which also proves that
  // the refused posts added no count.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0) << i;
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseSemaphore(semaphore, 1, &previous));
  EXPECT_EQ(previous, 0);
  CloseHandle(semaphore);
}

TEST_F(KernelSemaphore, TheLargestMaximumHoldsItsFullCount) {
  HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 2147483647, L"wide");
  ASSERT_NE(semaphore, nullptr);
  LONG previous = -1;
  EXPECT_TRUE(ReleaseSemaphore(semaphore, 2147483647, &previous));
  // The count already equals the largest LONG, so a limit check that adds first would overflow
  // here instead of refusing.
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, &previous));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  CloseHandle(semaphore);
}

TEST_F(KernelSemaphore, BadCountsAreRefused) {
  struct Counts {
    LONG initial;
    LONG maximum;
  };
  // In order: initial above maximum, a zero maximum, a negative initial count and a negative
  // maximum.
  for (const Counts& c : {Counts{2, 1}, Counts{0, 0}, Counts{-1, 5}, Counts{0, -3}}) {
    EXPECT_EQ(CreateSemaphoreW(nullptr, c.initial, c.maximum, L"bad"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  // A refused create must not leave its name behind.
  EXPECT_EQ(OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, L"bad"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(KernelSemaphore, ExistingSemaphoreKeepsItsCounts) {
  HANDLE first = CreateSemaphoreW(nullptr, 0, 1, L"Local\\kept");
  // The name exists, so this returns a handle to the first semaphore and ignores 5 and 10: the
  // count stays 0 and the maximum 1.
  HANDLE second = CreateSemaphoreW(nullptr, 5, 10, L"Local\\kept");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseSemaphore(second, 1, nullptr));
  // The post through the other handle already filled the shared count to 1.
  EXPECT_FALSE(ReleaseSemaphore(first, 1, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  CloseHandle(first);
  CloseHandle(second);
}

TEST_F(KernelSemaphore, PostsWakeWaitersInOtherProcesses) {
  HANDLE ping = CreateSemaphoreW(nullptr, 0, 2147483647, L"Global\\ping");
  HANDLE pong = CreateSemaphoreW(nullptr, 0, 2147483647, L"Global\\pong");
  ASSERT_TRUE(ping && pong);
  kernel_test::HelperProcess other;
  other.Send("pong Global\\ping Global\\pong 200");
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(ReleaseSemaphore(ping, 1, nullptr));
    // One pong is awaited per ping, so the two processes run in lockstep. The ten-second limit
    // turns a lost wake-up into a failure instead of a hang.
    ASSERT_EQ(WaitForSingleObject(pong, 10000), WAIT_OBJECT_0) << i;
  }
  EXPECT_EQ(other.Answer(), "ok 0");
  EXPECT_EQ(WaitForSingleObject(pong, 0), WAIT_TIMEOUT);
  CloseHandle(ping);
  CloseHandle(pong);
}

TEST_F(KernelSemaphore, ABlockedWaiterWakesOnAPostOrTimesOut) {
  HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 10, L"Global\\blocked");
  ASSERT_NE(semaphore, nullptr);
  kernel_test::HelperProcess waiter;
  ASSERT_EQ(waiter.Ask("open-semaphore Global\\blocked"), "ok 0");
  EXPECT_EQ(waiter.Ask("wait-semaphore 30"), std::to_string(WAIT_TIMEOUT));
  // 4294967295 is INFINITE, so only a post can end this wait. The missing answer after 100 ms
  // shows that the helper is still blocked.
  waiter.Send("wait-semaphore 4294967295");
  EXPECT_EQ(waiter.Answer(100), "no answer");
  EXPECT_TRUE(ReleaseSemaphore(semaphore, 1, nullptr));
  EXPECT_EQ(waiter.Answer(), "0");

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(semaphore, 80), WAIT_TIMEOUT);
  // Just the lower bound is checked, so a slow machine cannot fail the test but an early return
  // does.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(79));
  CloseHandle(semaphore);
}

TEST_F(KernelSemaphore, SignalObjectAndWaitReleasesThenWaits) {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, L"Global\\lock");
  HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 10, L"Global\\cond");
  ASSERT_TRUE(mutex && semaphore);

  EXPECT_EQ(SignalObjectAndWait(mutex, semaphore, 20, FALSE), WAIT_TIMEOUT);
  // A mutex can be taken again by the thread that owns it, so only another thread can show that it
  // is free.
  std::thread other([mutex] {  // the mutex was released before the wait
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    ReleaseMutex(mutex);
  });
  other.join();

  EXPECT_EQ(SignalObjectAndWait(mutex, semaphore, 0, FALSE), WAIT_FAILED);  // not owned any more
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);

  // Posting one semaphore while waiting on another.
  EXPECT_EQ(SignalObjectAndWait(semaphore, semaphore, 0, FALSE), WAIT_OBJECT_0);
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, nullptr);
  EXPECT_EQ(SignalObjectAndWait(mapping, semaphore, 0, FALSE), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(mapping, 0), WAIT_FAILED);  // a mapping is not waitable
  CloseHandle(mapping);
  CloseHandle(semaphore);
  CloseHandle(mutex);
}

}  // namespace
