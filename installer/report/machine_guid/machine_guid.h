// The process's device id: the machine GUID as 32 lower-case hexadecimal characters, computed
// once per process. Processes of the same executable share one computation through the image's
// shared ".RxGuid" section (state at offset 0: 0 none, 255 computing, 1 ready; GUID at 16); the
// computing process holds a named mutex meanwhile, so a process that dies while computing
// leaves it abandoned and the next waiter computes instead of waiting for ever.
// Any thread; the first call computes, concurrent callers wait for it.
#pragma once

#include <string>

namespace machine_guid {

void EnsureDeviceId();
// Empty until EnsureDeviceId has run.
const std::string& DeviceIdText();

}  // namespace machine_guid
