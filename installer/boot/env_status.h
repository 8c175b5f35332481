// The start-up status report "env_status": virtualisation facts, the board maker and the store
// SDK's download result, sent once per run from a thread of its own so that the board maker's
// wmic start does not hold up the window. The entry point starts the thread; Uninitialize joins
// it before the reporter and the SDK's transport stop, so it never outlives them.
#pragma once

#include <string>

void ReportEnvStatus(const std::string& source);
// Body of the report thread: ReportEnvStatus("CorvaneInstaller.exe").
void ReportEnvStatusThread();

// Starts the report thread unless one is already started and not yet joined.
void StartEnvStatusThread();
// Waits for the report thread when one was started; any thread but the report thread itself.
void JoinEnvStatusThread();
