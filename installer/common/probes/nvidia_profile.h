// The NVIDIA driver profile of one program: through NVAPI ("nvapi64.dll" of the system folder,
// only when the NVIDIA driver installed it) the program gets its own profile that runs it on
// the discrete GPU, with threaded OpenGL optimisation chosen by the processor count. Loads the
// library on every call (never freed) and opens its own settings session; any thread.
#pragma once

#include <string>

// True when the profile was written and saved.
bool SetNvidiaProfile(const std::wstring& program_path);
