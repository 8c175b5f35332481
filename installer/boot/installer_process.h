// The installer process from the entry point on: start-up, the device id and the status report,
// one front end with its engine, the front end's run on the main thread, shutdown and the exit
// code. The engine classes are the caller's choice (the product's engines, or a test's), made by
// the factory from the kind the store client's state calls for. Main thread only.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>

#include "boot/engine_choice.h"
#include "impl/install_impl.h"
#include "impl/install_interface.h"

class InstallWrapper;

using EngineFactory =
    std::function<std::unique_ptr<InstallImpl>(EngineKind kind, std::weak_ptr<IInstallNotify> notify)>;

// The front end of this run: the silent one for install mode 2 without a repair to do, else the
// install window (whose Exec ends the run with kWindowUnavailable when its skin cannot be laid
// out).
std::shared_ptr<InstallWrapper> MakeFrontEnd();

// Runs the whole process and returns its exit code. A run whose engine thread outlived its
// finish does not return: the process ends here with the code, destroying nothing that thread
// may still use.
int RunInstallerProcess(HINSTANCE instance, const EngineFactory& make_engine);
