// TelvarClient: the analytics SDK's public face, static members only, exported from the
// executable. Keeps the SDK settings, the common parameters and the parameter getters, turns
// each reported event into its full parameter map and queues it for the TransportMgr, and hands
// out the machine's device id. InitSDK, set_common_params and set_common_param_getters are called
// once, before the first report; Report and TelvarDeviceId may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "report/telvar_config.h"

#define TELVAR_EXPORT __attribute__((visibility("default")))

class TELVAR_EXPORT TelvarClient {
 public:
  using Params = std::map<std::string, std::string>;
  using Getter = std::function<std::string()>;
  using Getters = std::map<std::string, Getter>;

  static void InitSDK(const TelvarConfig& config);
  static void UninitSDK();
  static void set_common_params(const Params& params);
  static void set_common_param_getters(const Getters& getters);
  static void Report(const std::string& event_code, const Params& params, Telvar::RequestPriority priority);
  static const TelvarConfig& config();
  static const Params& common_params();
  static const Getters& common_param_getters();
  static const std::string& TelvarDeviceId();

  TelvarClient() = delete;

 protected:
  static Params PrepareParams(const std::string& event_code, const Params& params, std::int64_t event_time);
  static void InitDeviceId();
};
