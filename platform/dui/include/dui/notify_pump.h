// The notification pump: handlers registered by notification type (and optionally by sender
// name) that a window hands its notifications to after its own handling. UI thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dui/notify.h"

namespace DuiLib {

class CNotifyPump {
 public:
  using Handler = std::function<void(TNotifyUI&)>;

  CNotifyPump() = default;
  CNotifyPump(const CNotifyPump&) = delete;
  CNotifyPump& operator=(const CNotifyPump&) = delete;
  virtual ~CNotifyPump() = default;

  // An empty sender name matches every sender.
  void AddNotifyHandler(std::wstring type, std::wstring sender_name, Handler handler);
  // Runs the matching handlers in registration order; true when at least one ran.
  bool NotifyPump(TNotifyUI& msg);

 private:
  struct Entry {
    std::wstring type;
    std::wstring sender_name;
    Handler handler;
  };
  std::vector<Entry> handlers_;
};

}  // namespace DuiLib
