// The report parameters and the SDK settings. InitReportParams (start-up, main thread, once)
// fills the SDK settings, computes the static common parameters, builds the per-event parameter
// getters and starts the reporter with the three, then starts the warm-up thread once per
// process. The SDK runs every getter for every event on the reporting thread, so each getter is
// safe to run on several threads at once, catches what it may throw (an empty value then), and
// waits for the identifier library only within a bound.
#pragma once

#include <map>
#include <string>

#include "report/telvar_client.h"
#include "report/telvar_config.h"

void InitReportParams();

namespace param {

using Params = std::map<std::string, std::string>;
using Getters = TelvarClient::Getters;

// app_key, debug and db_dir of the settings record.
void InitTelvarConfig(TelvarConfig& config);
// The eighteen static parameters.
void InitStaticParams(Params& params);
// The getters, in their registration order ("n36", "guid", "veld40", "veld32" through
// InitNurelVeldGuid after "security_software_type").
void InitVolatileParams(Getters& getters);
void InitNurelVeldGuid(Getters& getters);
// Body of the warm-up thread: 500 ms after its start it records the Hyper-V and VT states
// (except on Windows 7, where the virtualisation probe does), then refreshes the graphics facts.
void WarmUp();
// For the shutdown sequence: a warm-up that has not begun its work by now skips it, and one that
// is at work (a graphics refresh may run the assistant) is waited for, so the detached thread
// touches nothing that process exit destroys.
void StopWarmUp();
// The analytics machine identifier (the "guid" parameter).
std::string GetGuidParam();

}  // namespace param
