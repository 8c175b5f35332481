// What the Windows loader does for a GUI program: calls WinMain with the module's instance and
// the default show command, then ends the process with WinMain's result as the 32-bit exit code.
// The command line argument is null: such a program reads GetCommandLineW.
#include <windows.h>

int main() { ExitProcess(static_cast<UINT>(WinMain(GetModuleHandleW(nullptr), nullptr, nullptr, SW_SHOWNORMAL))); }
