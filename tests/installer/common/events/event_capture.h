// The analytics path of this test process, started once for all its tests: a scratch root, a
// collector on loopback, and the reporter (and so the SDK) started by the caller's start-up
// function. Next() hands out the events decoded since the last call, in the SDK's order. The
// whole setup lives until the test program ends, when the reporter is drained and the transport
// stopped before the collector and the root go.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace event_capture {

using Params = std::map<std::string, std::string>;

struct Event {
  std::string code;
  Params params;
};

// Starts the path on first use: makes the root and the collector, then runs `start` (which
// starts the reporter), then reports one event and waits for it, so that every later event goes
// to the SDK on the reporting thread, in order. Later calls do nothing.
void Start(const std::function<void()>& start);

// Waits until `count` more events arrived (at most 20 s) and returns them ordered by "seq".
std::vector<Event> Next(std::size_t count);

// The keys the SDK adds to every event by itself.
const std::set<std::string>& SdkKeys();

}  // namespace event_capture
