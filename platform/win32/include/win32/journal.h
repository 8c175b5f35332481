// Journal of outside effects that cannot be real here (URL opened, clipboard, toast shown,
// window brought to the front): one JSON line per effect in <root>/journal.jsonl, appended
// atomically so several processes can write at once. Tests read it back.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

namespace platform::journal {

// Appends {"kind": kind, "pid": ..., "time_ms": ..., ...details}.
void Record(std::string_view kind, const nlohmann::json& details);

// Every entry so far, optionally only those of one kind.
std::vector<nlohmann::json> Read(std::string_view kind = {});

}  // namespace platform::journal
