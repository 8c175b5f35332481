/*
 * Install state is tested before the control word, so a partly installed client gets a reinstall
 * unless the flags ask for the engine alone.
 */
#include "boot/engine_choice.h"

#include "common/base/logger.h"
#include "global_config.h"

EngineKind ChooseEngine(int ctrl_flags) {
  if (!IsStoreInstalled()) {
    LOG("not install kio");
    return EngineKind::kInstall;
  }
  if (IsStoreFullyInstalled()) {
    LOG("already install fully kio. no actual install");
    return EngineKind::kNone;
  }
  if (ctrl_flags & kCtrlRelateEngine) {
    LOG("alreay install engine. target is engine. no actual install");
    return EngineKind::kNone;
  }
  return EngineKind::kReinstall;
}
