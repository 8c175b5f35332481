// The messages and queries the installer exchanges with the product's other processes, each in
// its fixed form: addressee, namespace, handle_self_ipc flag and payload. Senders build nothing
// by hand; they call the function of their message. Every function sends from this process's
// own type (set by ipc::Init) and blocks only for the send; the queries run on tasks of their
// own. Any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "common/ipc/ipc_packet.h"
#include "common/ipc/query_stop_download.h"

namespace ipc {

// Message ids; a number space apart from the query ids.
enum MessageId : std::int32_t {
  // Sent.
  kMsgInstallStatus = 80001,   // to DoruvAve: an InstallStatusReport object
  kMsgInstallerState = 80005,  // to DoruvAve: {"state", "product_id", "hwnd"?} as JSON text
  kMsgOpenProtocol = 10003,    // to AppStore: {"content": pseudo-protocol text}
  kMsgStoreShowOptions = 10011,  // to AppStore: {"show_tray"?, "show_main_window"?}
  // Handled.
  kMsgAppInstallState = 50001,
  kMsgInstallCtrl = 50002,
  kMsgInstallerParams = 50004,
  kMsgCheckEnvironmentResult = 50005,
};

// Outcome of the two sends of one packet, Global first, then Local.
struct GlobalThenLocal {
  bool global = false;
  bool local = false;
};

// Puts the same packet on its addressee's channel in the Global namespace, then in the Local one.
GlobalThenLocal SendGlobalThenLocal(const std::shared_ptr<IpcPacket>& packet);

// 80001 to the store's client library, Global then Local.
GlobalThenLocal SendInstallStatusMessage(const nlohmann::json& report);
// 80005 to the store's client library, Global then Local, reaching this process's own type too.
GlobalThenLocal SendInstallerStateMessage(const std::string& state, const std::string& product_id,
                                   std::optional<std::int64_t> hwnd);
// 10003 to the store client, Global.
bool SendOpenProtocolMessage(const std::string& pseudo_protocol);
// 10011 to the store client, Global; `options` is the written StoreShowOptions object.
bool SendStoreShowOptionsMessage(const nlohmann::json& options);

// Query 1 to the store client: JSON null, 1000 ms, Global. The answer's "state" and
// "webview_loaded" are the caller's to read.
std::future<std::optional<nlohmann::json>> AskStoreState();
// Query 50001 to a download-only installer: 5000 ms, Global; the answer is not used.
std::future<std::optional<nlohmann::json>> AskStopDownload(const QueryStopDownload& request);
// Query 70001 to the AI assistant: JSON null, 2000 ms, namespace chosen by readiness.
std::future<std::optional<nlohmann::json>> AskNormalModeNotice();

}  // namespace ipc
