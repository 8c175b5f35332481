/*
 * Turns the control word's bits into three booleans and their JSON form.
 */
#include "tool/ctrl_flags.h"

#include "global_config.h"

CtrlFlags CtrlFlags::FromWord(int word) {
  return CtrlFlags{.is_show_progress = (word & kCtrlShowProgress) != 0,
                   .is_relate_engine = (word & kCtrlRelateEngine) != 0,
                   .is_request_envtest = (word & kCtrlRequestEnvtest) != 0};
}

nlohmann::json CtrlFlags::ToJson() const {
  return {{"is_show_progress", is_show_progress},
          {"is_relate_engine", is_relate_engine},
          {"is_request_envtest", is_request_envtest}};
}

CtrlFlags GetCtrlFlags() {
  // Initialised once, even when threads arrive together; a control word changed after the first
  // call is not seen.
  static const CtrlFlags flags = CtrlFlags::FromWord(GlobalConfig::Instance().ctrl_flags);
  return flags;
}
