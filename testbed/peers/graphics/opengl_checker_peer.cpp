// opengl_checker.exe as a test double: records its start and exits with the machine
// description's "opengl_checker": {"exit_code": N} (default 1), its full 32-bit code through ExitProcess.
#include "peer_started.h"
#include "win32/system_root.h"

int main(int argc, char** argv) {
  graphics_peer::RecordStart("opengl_checker_run", argc, argv);
  const auto checker = platform::SystemRoot::Get().Machine().value("opengl_checker", nlohmann::json::object());
  ExitProcess(static_cast<UINT>(checker.value("exit_code", 1)));
}
