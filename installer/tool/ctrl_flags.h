// CtrlFlags: the three control flags of the run that the store protocols carry (the bits
// kCtrlShowProgress, kCtrlRelateEngine and kCtrlRequestEnvtest of the configuration's control
// word, which is final before any front end exists). Computed once per process; any thread.
#pragma once

#include <nlohmann/json.hpp>

struct CtrlFlags final {
  bool is_show_progress = false;
  bool is_relate_engine = false;
  bool is_request_envtest = false;

  // The flags of a control word.
  static CtrlFlags FromWord(int word);
  // {"is_relate_engine", "is_request_envtest", "is_show_progress"}: JSON booleans, keys sorted.
  nlohmann::json ToJson() const;
};

// The run's flags, from GlobalConfig's control word on first use.
CtrlFlags GetCtrlFlags();
