/*
 * Makes SDK channels through a table of factories keyed by id and keeps one as the process
 * default. createInterfaceFromId builds a new object on each successful call, while GetDefault
 * calls it once and then shares that one object with its callers.
 */
#include "common/identity/sdk_channel.h"

#include <functional>
#include <mutex>
#include <unordered_map>

namespace sdk_channel {
namespace {

using Factory = std::function<std::shared_ptr<VeldChannelInterface>()>;
using HalvexChannel = VeldChannelInterfaceImpl<HalvexVeldChannel>;

const std::unordered_map<std::string, Factory>& Registry() {
  static const std::unordered_map<std::string, Factory> registry = {
      {"Halvex", [] { return std::make_shared<HalvexChannel>(); }}};
  return registry;
}

}  // namespace

std::shared_ptr<VeldChannelInterface> VeldChannelInterface::createInterfaceFromId(const std::string& id) {
  const auto& registry = Registry();
  const auto it = registry.find(id);
  return it == registry.end() ? nullptr : it->second();
}

std::shared_ptr<VeldChannelInterface> VeldChannelInterface::GetDefault() {
  static const std::shared_ptr<VeldChannelInterface> channel = [] {
    std::shared_ptr<VeldChannelInterface> made = createInterfaceFromId("Halvex");
    // Keeps the default non-null even if the id were no longer in the table.
    return made ? made : std::make_shared<HalvexChannel>();
  }();
  return channel;
}

}  // namespace sdk_channel
