// sdk_channel: the SDK channel that tells which family of device identifiers the product uses.
// Channels are made by id from a process-wide registry of factories, built once on first use;
// the default channel is chosen once per process. The installer registers only the Halvex
// channel. Any thread; nothing here changes after it is set up.
#pragma once

#include <memory>
#include <string>

namespace sdk_channel {

struct VeldChannelInfo {
  int type = 0;  // 1: the Halvex channel
};

class VeldChannelInterface {
 public:
  virtual VeldChannelInfo getChannelInfo() = 0;
  virtual std::string getChannelId() = 0;
  virtual ~VeldChannelInterface() = default;

  // A new channel of the registered id (exact match), or null.
  static std::shared_ptr<VeldChannelInterface> createInterfaceFromId(const std::string& id);
  // The process-wide default channel, never null.
  static std::shared_ptr<VeldChannelInterface> GetDefault();
};

struct HalvexVeldChannel {};

template <typename Channel>
class VeldChannelInterfaceImpl;

template <>
class VeldChannelInterfaceImpl<HalvexVeldChannel> final : public VeldChannelInterface {
 public:
  VeldChannelInfo getChannelInfo() override { return VeldChannelInfo{1}; }
  std::string getChannelId() override { return "Halvex"; }
};

}  // namespace sdk_channel
