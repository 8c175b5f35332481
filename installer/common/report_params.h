// The report parameters and the SDK settings. InitReportParams (start-up, main thread, once)
// fills the SDK settings, computes the static common parameters, builds the per-event parameter
// getters and starts the reporter with the three, then starts the warm-up thread once per
// process. The SDK runs every getter for every event on the reporting thread, so each getter is
// safe to run on several threads at once, catches what it may throw (an empty value then), and
// waits for the identifier library only within a bound.
#pragma once

#include <map>
#include <stop_token>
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
// A stop skips what has not begun and ends the wait for the graphics assistant.
void WarmUp(std::stop_token stop = {});
// For the shutdown sequence: stops the threads the report parameters start (the warm-up, the
// OpenGL demo check, the graphics detector's second-card collection, the security-software
// detection) and waits for their end, so none touches what process exit destroys; none starts
// afterwards. The identifier attempt is not among them: it uses only what it owns.
void StopBackgroundWork();
// The analytics machine identifier (the "guid" parameter).
std::string GetGuidParam();

}  // namespace param
