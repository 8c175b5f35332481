// Running a console command and collecting what it writes: the command's standard output and
// standard error share one anonymous pipe that the caller drains while the command runs.
// Stateless; any thread may call it, and the call blocks that thread until the command ends or
// its time runs out.
#pragma once

#include <string>

// Longest a command may run (on the platform clock); then it is ended and what it wrote so
// far is the result, so a command that hangs cannot hold its caller for ever.
inline constexpr unsigned long kCommandOutputTimeLimitMs = 10000;

// Everything `command_line` wrote to its standard output and error, each chunk read up to its
// first NUL byte; empty when the pipe cannot be made or the command cannot be started. The
// command runs with no standard input and a hidden window.
std::string RunCommandCaptureOutput(const std::string& command_line);
