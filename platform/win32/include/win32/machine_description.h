// The checks of the machine description (machine.json of the system root) against the keys the
// stand-in reads and their types, so that a typo stops a run with a message naming the key
// instead of failing later inside some call, or quietly taking a default. Keys the stand-in does
// not know are left alone. Stateless; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace platform::machine_description {

// The first problem found, as `key "drives[1].letter": must be ...`; nothing when `machine` is
// a usable description.
std::optional<std::string> Problem(const nlohmann::json& machine);

}  // namespace platform::machine_description
