// opengl_checker.exe as a test double: records its start, runs for the machine description's
// "opengl_checker": {"run_ms": N} (default 0; a checker that hangs) and exits with its
// {"exit_code": N} (default 1), its full 32-bit code through ExitProcess.
#include "peer_started.h"
#include "win32/system_root.h"

int main(int argc, char** argv) {
  graphics_peer::RecordStart("opengl_checker_run", argc, argv);
  const auto checker = platform::SystemRoot::Get().Machine().value("opengl_checker", nlohmann::json::object());
  if (const DWORD run_ms = checker.value("run_ms", 0u); run_ms != 0) Sleep(run_ms);
  ExitProcess(static_cast<UINT>(checker.value("exit_code", 1)));
}
