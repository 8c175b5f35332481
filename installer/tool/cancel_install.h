// Cancelling a new installation through the product's uninstaller: "Uninstall.exe" of the
// client component started in its forced cancel mode, so that what the engine already put on
// the machine is removed. The installer does not wait for it. Calling thread (the window's).
#pragma once

// Starts the uninstaller when it is there; logs "uninstaller not exist." otherwise.
void Uninstall();
