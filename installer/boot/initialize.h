// Start-up and shutdown of the installer process: Initialize brings the process-wide services
// up in a fixed order and decides whether the run goes on; Uninitialize takes them down in the
// reverse order and runs after every Initialize, whatever it reached. Main thread only.
#pragma once

#include <windows.h>

// True when the run may go on to the front end. False with InstallErrorCode 4 recorded when the
// machine's registry cannot be read.
bool Initialize(HINSTANCE instance);
void Uninitialize();
