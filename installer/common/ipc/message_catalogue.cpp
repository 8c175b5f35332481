/*
 * Builds each outgoing message or query with its addressee, id and payload and hands it to Send or
 * IpcQuerier. Plain messages go out on the calling thread and report whether the send succeeded.
 * Queries return a future that holds the answer's JSON, or nothing when the query was not sent,
 * timed out or was stopped.
 */
#include "common/ipc/message_catalogue.h"

#include "common/ipc/ipc_manager.h"
#include "common/ipc/ipc_query.h"

namespace ipc {
namespace {

// These limits count from the moment the request has been sent, not from the call.
constexpr std::uint64_t kStoreStateTimeoutMs = 1000;
constexpr std::uint64_t kStopDownloadTimeoutMs = 5000;
constexpr std::uint64_t kNormalModeNoticeTimeoutMs = 2000;

}  // namespace

GlobalThenLocal SendGlobalThenLocal(const std::shared_ptr<IpcPacket>& packet) {
  GlobalThenLocal result;
  result.global = Send(packet, true);
  // Sent whatever the first result was, so a failure in Global does not keep the message from a
  // Local receiver.
  result.local = Send(packet, false);
  return result;
}

GlobalThenLocal SendInstallStatusMessage(const nlohmann::json& report) {
  return SendGlobalThenLocal(IpcPacket::Make(kClientDoruvAve, kMsgInstallStatus, report, false));
}

GlobalThenLocal SendInstallerStateMessage(const std::string& state, const std::string& product_id,
                                   std::optional<std::int64_t> hwnd) {
  nlohmann::json fields = {{"state", state}, {"product_id", product_id}};
  // Without a window the key is left out altogether rather than written as null.
  if (hwnd) fields["hwnd"] = *hwnd;
  // The payload is the compact text of the object, carried as one JSON string; texts that are
  // not UTF-8 are sent replaced rather than not at all.
  const std::string text = fields.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return SendGlobalThenLocal(IpcPacket::Make(kClientDoruvAve, kMsgInstallerState, text, true));
}

bool SendOpenProtocolMessage(const std::string& pseudo_protocol) {
  return Send(IpcPacket::Make(kClientAppStore, kMsgOpenProtocol, {{"content", pseudo_protocol}}, true), true);
}

bool SendStoreShowOptionsMessage(const nlohmann::json& options) {
  return Send(IpcPacket::Make(kClientAppStore, kMsgStoreShowOptions, options, true), true);
}

// The future comes from std::async, so destroying it blocks until the query has ended. A caller
// that ignores the answer still has to keep the future somewhere to avoid that wait.
std::future<std::optional<nlohmann::json>> AskStoreState() {
  return IpcQuerier::Query<nlohmann::json>(kClientAppStore, kQueryStoreWebViewState, nlohmann::json(nullptr),
                                           kStoreStateTimeoutMs, true);
}

std::future<std::optional<nlohmann::json>> AskStopDownload(const QueryStopDownload& request) {
  // The request type's own QueryRequestJson overload writes the payload: channel 7 becomes
  // {"channel_id": 7}, an unset channel becomes null.
  return IpcQuerier::Query<nlohmann::json>(kClientInstallerDownloader, kQueryStopDownload, request,
                                           kStopDownloadTimeoutMs, true);
}

std::future<std::optional<nlohmann::json>> AskNormalModeNotice() {
  return IpcQuerier::Query<nlohmann::json>(kClientROvUdizidevi, kQueryNormalModeNotice, nlohmann::json(nullptr),
                                           kNormalModeNoticeTimeoutMs);
}

}  // namespace ipc
