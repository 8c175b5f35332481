// The object behind a process handle: a pidfd for waiting and, for a child of this process, the
// reaping of its status and the file its 32-bit exit code arrives in. One object per child is
// shared by every handle to it (the start's process and thread handles, OpenProcess by its id),
// so each of them sees the same exit code. Thread-safe.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "win32/base.h"

namespace platform {

class ProcessObject final : public WaitableObject {
 public:
  // Takes ownership of `pidfd`. `child`: started by this process, which reaps it. `elevated`:
  // the identity it was started with, when known.
  // `image`: the host path of its executable, kept for queries after it has ended.
  ProcessObject(pid_t pid, int pidfd, bool child, std::filesystem::path exit_file, std::filesystem::path image,
                std::optional<bool> elevated = std::nullopt);
  ~ProcessObject() override;

  DWORD Wait(DWORD milliseconds) override;

  pid_t Pid() const { return pid_; }
  std::optional<bool> Elevated() const { return elevated_; }
  const std::filesystem::path& Image() const { return image_; }
  // STILL_ACTIVE while the process runs; empty when it ended and its code cannot be known.
  std::optional<DWORD> ExitCode();
  // Ends the process; its exit code becomes `exit_code`. False with the last error set on failure.
  bool Terminate(UINT exit_code);

  // Registers a started child so that OpenProcess by its id finds this object.
  static void RememberChild(const std::shared_ptr<ProcessObject>& child);
  // The live object of a child of ours with this id, or null.
  static std::shared_ptr<ProcessObject> FindChild(pid_t pid);
  // Reaps children whose handles were all closed before they ended.
  static void ReapOrphans();

 private:
  bool Ended(int timeout_ms) const;
  void CollectLocked();

  const pid_t pid_;
  const int pidfd_;
  const bool child_;
  const std::filesystem::path exit_file_;
  const std::filesystem::path image_;
  const std::optional<bool> elevated_;
  std::mutex mutex_;
  std::optional<DWORD> exit_code_;
  std::optional<UINT> terminate_code_;
};

}  // namespace platform
