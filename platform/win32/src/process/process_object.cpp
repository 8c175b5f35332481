/*
 * Follows processes through pidfds and turns their endings into Windows exit codes. A child's
 * status can be collected from the host just once, so whichever of Wait, ExitCode or the
 * destructor sees the end first stores it in exit_code_ under the object's mutex. A separate
 * table, with its own lock, finds live children by pid. A child still running when its object goes
 * away moves to the table's orphan list and is reaped by later destructors or by ReapOrphans.
 */
#include "process_object.h"

#include <poll.h>
#include <signal.h>
#include "pidfd.h"
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fstream>
#include <map>
#include <vector>

namespace platform {
namespace {

// Owns the pidfd handed over by a destroyed ProcessObject; ReapOrphansLocked closes it.
struct Orphan {
  pid_t pid;
  int pidfd;
  std::filesystem::path exit_file;
};

struct ChildTable {
  std::mutex mutex;
  // Weak, so that the table doesn't keep an object alive after its last handle is closed.
  std::map<pid_t, std::weak_ptr<ProcessObject>> live;
  std::vector<Orphan> orphans;
};

void ReapOrphansLocked(ChildTable& table);

ChildTable& Children() {
  static auto* table = new ChildTable;  // used by handles closed during exit
  return *table;
}

// The Windows status a death by signal shows as.
DWORD CodeForSignal(int signal) {
  switch (signal) {
    case SIGSEGV:
    case SIGBUS: return 0xC0000005;  // access violation
    case SIGILL: return 0xC000001D;  // illegal instruction
    case SIGFPE: return 0xC0000094;  // integer divide by zero
    case SIGABRT: return 3;          // what abort() ends with
    case SIGINT: return 0xC000013A;  // Ctrl+C
    default: return 1;               // killed from outside, as TerminateProcess(..., 1)
  }
}

std::optional<DWORD> ReadExitFile(const std::filesystem::path& file) {
  if (file.empty()) return std::nullopt;
  std::ifstream in(file);
  unsigned long long code = 0;
  // A missing or unreadable number, or one beyond 32 bits, counts as no report.
  if (!(in >> code) || code > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<DWORD>(code);
}

void RemoveExitFile(const std::filesystem::path& file) {
  std::error_code ec;
  if (!file.empty()) std::filesystem::remove(file, ec);
}

}  // namespace

ProcessObject::ProcessObject(pid_t pid, int pidfd, bool child, std::filesystem::path exit_file,
                             std::filesystem::path image, std::optional<bool> elevated)
    : pid_(pid),
      pidfd_(pidfd),
      child_(child),
      exit_file_(std::move(exit_file)),
      image_(std::move(image)),
      elevated_(elevated) {}

ProcessObject::~ProcessObject() {
  bool collected = false;
  {
    std::lock_guard lock(mutex_);
    // Last chance to take the status of a child that has ended; the zero time-out keeps the
    // destructor from waiting.
    if (child_ && !exit_code_ && Ended(0)) CollectLocked();
    collected = exit_code_.has_value();
  }
  // For a child still running the descriptor stays open, because the orphan entry below takes it
  // over.
  if (!child_ || collected) close(pidfd_);
  if (!child_) return;
  auto& table = Children();
  std::lock_guard lock(table.mutex);
  table.live.erase(pid_);
  if (!collected) table.orphans.push_back({pid_, pidfd_, exit_file_});
  ReapOrphansLocked(table);
}

bool ProcessObject::Ended(int timeout_ms) const {
  // A pidfd becomes readable when its process ends. A time-out of 0 only checks, and -1 waits
  // without limit.
  pollfd entry{pidfd_, POLLIN, 0};
  for (;;) {
    const int ready = poll(&entry, 1, timeout_ms);
    if (ready >= 0) return ready > 0;
    if (errno != EINTR) return true;  // a pidfd that cannot be polled names no running process
  }
}

DWORD ProcessObject::Wait(DWORD milliseconds) {
  if (milliseconds == INFINITE) {
    Ended(-1);
  } else {
    // poll takes an int: wait in slices for time-outs beyond its range.
    DWORD left = milliseconds;
    for (;;) {
      // 3,000,000,000 ms is waited as 2,147,483,647 and then 852,516,353; a time-out of 0 makes
      // one check.
      const int slice = static_cast<int>(std::min<DWORD>(left, INT_MAX));
      if (Ended(slice)) break;
      left -= static_cast<DWORD>(slice);
      if (left == 0) return WAIT_TIMEOUT;
    }
  }
  // Locked only after the wait, so that other threads can call Terminate or ExitCode meanwhile.
  // One of them may have collected the status already, hence the test of exit_code_.
  std::lock_guard lock(mutex_);
  if (child_ && !exit_code_) CollectLocked();
  return WAIT_OBJECT_0;
}

// The caller holds mutex_, has seen the process end and has found exit_code_ empty. Without
// WNOHANG, waitid would otherwise block with the lock held.
void ProcessObject::CollectLocked() {
  siginfo_t info{};
  int rc;
  do {
    rc = waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info, WEXITED);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    // No status could be had, so the requested code or 1 stands in; exit_code_ is thus set on
    // every path out of here.
    exit_code_ = terminate_code_.value_or(1);
    RemoveExitFile(exit_file_);
    return;
  }
  if (info.si_code == CLD_EXITED) {
    const int status = info.si_status & 0xFF;
    // With 300 in the file and status 44, 300 is used, as 300 & 0xFF is 44; with status 1 the file
    // is ignored and the code is 1.
    const auto full = ReadExitFile(exit_file_);
    // The file counts only when it belongs to this ending: its low byte is the status.
    exit_code_ = full && (*full & 0xFF) == static_cast<DWORD>(status) ? *full : static_cast<DWORD>(status);
  } else if (terminate_code_ && info.si_status == SIGKILL) {
    // A SIGKILL after Terminate is taken as that request, so the caller's full 32-bit code is
    // reported.
    exit_code_ = *terminate_code_;
  } else {
    exit_code_ = CodeForSignal(info.si_status);
  }
  RemoveExitFile(exit_file_);
}

std::optional<DWORD> ProcessObject::ExitCode() {
  std::lock_guard lock(mutex_);
  if (exit_code_) return exit_code_;
  if (!Ended(0)) return STILL_ACTIVE;
  if (child_) {
    CollectLocked();
    return exit_code_;
  }
  // The host gives no status for a non-child, so only a code requested through this object can be
  // reported.
  return terminate_code_ ? std::optional<DWORD>(*terminate_code_) : std::nullopt;
}

bool ProcessObject::Terminate(UINT exit_code) {
  std::lock_guard lock(mutex_);
  if (exit_code_ || Ended(0)) {
    SetLastError(ERROR_ACCESS_DENIED);  // as Windows answers for a process that has ended
    return false;
  }
  // The first request wins: a second call before the process is gone doesn't change the code. It
  // is stored before the signal, under the lock that CollectLocked's callers also take.
  if (!terminate_code_) terminate_code_ = exit_code;
  if (SignalPidfd(pidfd_, SIGKILL) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  return true;
}

void ProcessObject::RememberChild(const std::shared_ptr<ProcessObject>& child) {
  auto& table = Children();
  std::lock_guard lock(table.mutex);
  table.live[child->pid_] = child;
}

std::shared_ptr<ProcessObject> ProcessObject::FindChild(pid_t pid) {
  auto& table = Children();
  std::lock_guard lock(table.mutex);
  const auto it = table.live.find(pid);
  // lock() gives null when the last owner is gone but the destructor has not yet erased the entry.
  return it == table.live.end() ? nullptr : it->second.lock();
}

void ProcessObject::ReapOrphans() {
  auto& table = Children();
  std::lock_guard lock(table.mutex);
  ReapOrphansLocked(table);
}

namespace {

void ReapOrphansLocked(ChildTable& table) {
  std::erase_if(table.orphans, [](const Orphan& orphan) {
    siginfo_t info{};
    const int rc = waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(orphan.pidfd), &info, WEXITED | WNOHANG);
    // With WNOHANG, waitid also returns 0 when nothing has ended; the zeroed si_pid tells the two
    // apart. On an error the orphan is dropped too, since there is nothing left to collect.
    if (rc == 0 && info.si_pid == 0) return false;  // still running
    close(orphan.pidfd);
    RemoveExitFile(orphan.exit_file);
    return true;
  });
}

}  // namespace

}  // namespace platform
