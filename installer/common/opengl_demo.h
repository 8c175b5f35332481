// The OpenGL demo check: the client component's "opengl_checker.exe" runs once (hidden, in its
// folder, without elevation and for at most kSystemProgramTimeoutMs) and its exit code is kept
// as "OpenglDemoResult" (HKLM, environment key), so later processes only read it. The check
// runs on a background thread started by the first reader that finds no result; at most one run
// per process. Shutdown stops it (StopOpenglDemo): a checker still running is ended and stores
// nothing. Any thread.
#pragma once

#include <cstdint>
#include <stop_token>

// What "OpenglDemoResult" holds while no check has finished.
inline constexpr std::int32_t kNoOpenglDemoResult = -10240;

// The stored exit code, or kNoOpenglDemoResult (and the check starts in the background).
std::int32_t GetOpenglDemoResult();
// Runs the checker and stores its exit code; 0 when nothing ran or a result of 0 is stored. A
// stop ends a checker still running: nothing is stored then.
std::int32_t RunOpenglDemo(std::stop_token stop = {});
void OpenglDemoThreadProc(std::stop_token stop);
// Stops the background check and waits for its end; no check starts afterwards.
void StopOpenglDemo();
