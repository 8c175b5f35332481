// libcurl's process-wide set-up, done once before any HTTP request: global initialisation with
// all features (cleaned up at process exit) and removal of every proxy variable libcurl would
// read from the environment, so that no request of this process goes through an outside proxy.
// Called by start-up on the main thread; later calls do nothing.
#pragma once

void InitCurlGlobal();
