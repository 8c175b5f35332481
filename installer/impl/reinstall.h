// Reinstall: the engine of a run that finds the store client installed but not complete. It
// downloads nothing: Main switches the installation back to normal mode (states 1, 5, 7, 8) and
// a failed switch records an InstallErrorCode and ends in state 100. Stop, Pause and Resume have
// nothing to act on.
//
// Ownership and threads as for every engine: the front end owns it; Main runs on the engine
// thread, which it initialises for COM.
#pragma once

#include <memory>

#include "impl/install_impl.h"

class Reinstall final : public InstallImpl {
 public:
  explicit Reinstall(std::weak_ptr<IInstallNotify> notify) : InstallImpl(std::move(notify)) {}

  int Main() override;
  void Stop() override {}
  void Pause() override {}
  void Resume() override {}
};
