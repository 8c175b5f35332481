// Runs every reader of collector bytes over one input (the packages, a struct search, the
// response envelope and the socket response). Shared by the random-input test and the libFuzzer
// target; only the absence of faults is of interest, so results are dropped.
#pragma once

#include <string_view>

namespace wire_test {

void ReadUntrusted(std::string_view bytes);

}  // namespace wire_test
