// The OpenGL demo check: the client component's "opengl_checker.exe" runs once (hidden, in its
// folder, without elevation and for at most kSystemProgramTimeoutMs) and its exit code is kept
// as "OpenglDemoResult" (HKLM, environment key), so later processes only read it. The check
// runs on a detached thread started by the first reader that finds no result; at most one run
// per process. Any thread.
#pragma once

#include <cstdint>

// What "OpenglDemoResult" holds while no check has finished.
inline constexpr std::int32_t kNoOpenglDemoResult = -10240;

// The stored exit code, or kNoOpenglDemoResult (and the check starts in the background).
std::int32_t GetOpenglDemoResult();
// Runs the checker and stores its exit code; 0 when nothing ran or a result of 0 is stored.
std::int32_t RunOpenglDemo();
void OpenglDemoThreadProc();
