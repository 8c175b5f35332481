/*
 * Answers from the registry when a result is stored; otherwise the first caller starts a detached
 * thread and gets the sentinel at once instead of waiting. That thread goes through
 * OpenglDemoThreadProc into RunOpenglDemo, which starts the checker and writes the value later
 * calls read.
 */
#include "common/probes/opengl_demo.h"

#include <windows.h>

#include <mutex>
#include <thread>

#include "common/base/file_helper.h"
#include "common/config/multi_inst.h"
#include "common/process/process_helper.h"
#include "common/config/registry_helper.h"

namespace {

constexpr wchar_t kResultName[] = L"OpenglDemoResult";

// The value is stored sign-extended: -10240 becomes 0xFFFFFFFFFFFFD800, and narrowing to 32 bits
// gives -10240 again.
std::int32_t StoredResult(std::int32_t fallback) {
  const auto fallback_bits = static_cast<std::uint64_t>(static_cast<std::int64_t>(fallback));
  return static_cast<std::int32_t>(
      registry::ReadQword(HKEY_LOCAL_MACHINE, MultiInst::GetInstance().GetEnvKey(), kResultName, fallback_bits));
}

}  // namespace

std::int32_t GetOpenglDemoResult() {
  const std::int32_t stored = StoredResult(kNoOpenglDemoResult);
  if (stored != kNoOpenglDemoResult) return stored;
  static std::once_flag started;
  std::call_once(started, [] { std::thread(OpenglDemoThreadProc).detach(); });
  return kNoOpenglDemoResult;
}

void OpenglDemoThreadProc() {
  // A second flag besides the one in GetOpenglDemoResult, so direct calls of this function also
  // share the single run.
  static std::once_flag ran;
  std::call_once(ran, [] { RunOpenglDemo(); });
}

std::int32_t RunOpenglDemo() {
  // The fallback 1 makes a missing value differ from a stored 0, so only a stored 0 skips the run.
  if (StoredResult(1) == 0) return 0;
  const std::wstring folder = MultiInst::GetInstance().GetComponentVersionDir(ComponentType::kStore, false);
  const std::wstring checker = folder + L"\\opengl_checker.exe";
  if (folder.empty() || !FileExists(checker)) return 0;
  NonElevatedStart start;
  start.folder = folder;
  start.hidden = true;
  start.wait_ms = kSystemProgramTimeoutMs;
  start.end_on_timeout = true;
  DWORD exit_code = STILL_ACTIVE;
  const DWORD error = CreateProcessNonElevated(checker, L"", &exit_code, start);
  // A checker that ran out of time has no result: the next process tries again.
  if (error == 0 && exit_code == STILL_ACTIVE) return static_cast<std::int32_t>(STILL_ACTIVE);
  // A failed start is stored as its error code, so it too counts as a result for later readers.
  const auto result = static_cast<std::int32_t>(error != 0 ? error : exit_code);
  registry::WriteQword(HKEY_LOCAL_MACHINE, MultiInst::GetInstance().GetEnvKey(), kResultName,
                       static_cast<std::uint64_t>(static_cast<std::int64_t>(result)));
  return result;
}
