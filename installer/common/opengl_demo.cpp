#include "common/opengl_demo.h"

#include <windows.h>

#include <mutex>

#include "common/background_task.h"
#include "common/file_helper.h"
#include "common/multi_inst.h"
#include "common/process_helper.h"
#include "common/registry_helper.h"

namespace {

constexpr wchar_t kResultName[] = L"OpenglDemoResult";

// Never destroyed: shutdown stops it, and a reader may still ask while the process exits.
BackgroundTask& DemoTask() {
  static auto* task = new BackgroundTask;
  return *task;
}

std::int32_t StoredResult(std::int32_t fallback) {
  const auto fallback_bits = static_cast<std::uint64_t>(static_cast<std::int64_t>(fallback));
  return static_cast<std::int32_t>(
      registry::ReadQword(HKEY_LOCAL_MACHINE, MultiInst::GetInstance().GetEnvKey(), kResultName, fallback_bits));
}

}  // namespace

std::int32_t GetOpenglDemoResult() {
  const std::int32_t stored = StoredResult(kNoOpenglDemoResult);
  if (stored != kNoOpenglDemoResult) return stored;
  // Owned by the task, which shutdown stops and joins before the registry goes.
  DemoTask().Start(OpenglDemoThreadProc);
  return kNoOpenglDemoResult;
}

void OpenglDemoThreadProc(std::stop_token stop) {
  static std::once_flag ran;
  std::call_once(ran, [&stop] { RunOpenglDemo(stop); });
}

void StopOpenglDemo() { DemoTask().Stop(); }

std::int32_t RunOpenglDemo(std::stop_token stop) {
  if (StoredResult(1) == 0) return 0;
  const std::wstring folder = MultiInst::GetInstance().GetComponentVersionDir(ComponentType::kStore, false);
  const std::wstring checker = folder + L"\\opengl_checker.exe";
  if (folder.empty() || !FileExists(checker)) return 0;
  NonElevatedStart start;
  start.folder = folder;
  start.hidden = true;
  start.wait_ms = kSystemProgramTimeoutMs;
  start.end_on_timeout = true;
  start.stop = std::move(stop);
  DWORD exit_code = STILL_ACTIVE;
  const DWORD error = CreateProcessNonElevated(checker, L"", &exit_code, start);
  // A checker that ran out of time or was stopped has no result: the next process tries again.
  if (error == 0 && exit_code == STILL_ACTIVE) return static_cast<std::int32_t>(STILL_ACTIVE);
  const auto result = static_cast<std::int32_t>(error != 0 ? error : exit_code);
  registry::WriteQword(HKEY_LOCAL_MACHINE, MultiInst::GetInstance().GetEnvKey(), kResultName,
                       static_cast<std::uint64_t>(static_cast<std::int64_t>(result)));
  return result;
}
