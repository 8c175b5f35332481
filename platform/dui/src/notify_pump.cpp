/*
 * Routes a notification to each handler whose type matches and whose sender name is empty or equal
 * to the sender's. Handlers run in the order they were added, and several may take one message.
 */
#include "dui/notify_pump.h"

#include "dui/control.h"

namespace DuiLib {

void CNotifyPump::AddNotifyHandler(std::wstring type, std::wstring sender_name, Handler handler) {
  handlers_.push_back(Entry{std::move(type), std::move(sender_name), std::move(handler)});
}

bool CNotifyPump::NotifyPump(TNotifyUI& msg) {
  bool ran = false;
  for (const auto& entry : handlers_) {
    if (entry.type != msg.sType) continue;
    if (!entry.sender_name.empty() && (!msg.pSender || msg.pSender->GetName() != entry.sender_name)) continue;
    entry.handler(msg);
    ran = true;
  }
  return ran;
}

}  // namespace DuiLib
