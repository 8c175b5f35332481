/*
 * Turns incoming IPC traffic into calls on the front end's virtual methods. InitIpc binds static
 * handlers to this object; when a packet arrives, its handler parses the data into a typed record
 * and calls the front end only if that succeeded. Environment-check results branch by number: 1
 * only stamps the process-wide heartbeat, 2 to 4 become state codes. The stop-download query is
 * registered with a separate responder and acts only when its channel matches the configured one.
 */
#include "impl/install_interface.h"

#include "common/base/clock_ticks.h"
#include "common/ipc/ipc_manager.h"
#include "common/ipc/message_catalogue.h"
#include "common/ipc/query_stop_download.h"
#include "common/base/logger.h"
#include "global_config.h"

namespace {

using nlohmann::json;

// The replace handler writes U+FFFD for bytes that are not valid UTF-8. The default handler would
// throw instead, and the log lines that use this run before the handler has entered its try block.
std::string Compact(const json& data) { return data.dump(-1, ' ', false, json::error_handler_t::replace); }

// Reads the record from the packet's data and hands it to `pass`; false, with the parse error
// logged under the record's name, when it cannot be read.
template <typename Record, typename Pass>
bool ReadAndPass(const ipc::IpcPacket& packet, const char* record_name, Pass pass) {
  // The optional carries the record out of the try block, so `pass` runs outside it: a JSON
  // exception thrown by the front end is not logged as a parse error or turned into false.
  std::optional<Record> record;
  try {
    record = Record::FromJson(packet.data);
  } catch (const json::exception& error) {
    LOG("Json parse error, please check {}, {}", record_name, error.what());
    return false;
  }
  pass(*record);
  return true;
}

}  // namespace

// One heartbeat for the whole process, not one per object; the static is created on first use,
// which C++ makes thread-safe.
std::atomic<std::int64_t>& IInstallNotify::EnvironmentCheckHeartbeat() {
  static std::atomic<std::int64_t> heartbeat{0};
  return heartbeat;
}

bool IInstallNotify::HandleAppInstallStateMsg(IInstallNotify& notify, const std::shared_ptr<ipc::IpcPacket>& packet) {
  return ReadAndPass<InstallerAppInstallState>(*packet, "InstallerAppInstallState",
                                               [&](const auto& record) { notify.NotifyAppInstallState(record); });
}

bool IInstallNotify::HandleInstallCtrlMsg(IInstallNotify& notify, const std::shared_ptr<ipc::IpcPacket>& packet) {
  return ReadAndPass<InstallCtrl>(*packet, "InstallCtrl", [&](const auto& record) { notify.OnUserInstallCtrl(record); });
}

bool IInstallNotify::HandleInstallerParamsMsg(IInstallNotify& notify, const std::shared_ptr<ipc::IpcPacket>& packet) {
  // Logged before parsing, so the content of an unreadable packet is in the log too.
  LOG("InstallParamsChange: {}", Compact(packet->data));
  return ReadAndPass<InstallerParams>(*packet, "InstallerParams",
                                      [&](const auto& record) { notify.OnInstallParamsChange(record); });
}

bool IInstallNotify::HandleCheckEnvironmentMsg(IInstallNotify& notify, const std::shared_ptr<ipc::IpcPacket>& packet) {
  LOG("check envrionment: {}", Compact(packet->data));
  return ReadAndPass<CheckEnvironmentResultMessage>(*packet, "CheckEnvironmentResultMessage",
                                                    [&](const auto& record) { PassEnvironmentCheck(notify, record); });
}

void IInstallNotify::PassEnvironmentCheck(IInstallNotify& notify, const CheckEnvironmentResultMessage& record) {
  switch (record.result) {
    case 1:
      // Stores the time of receipt, so a reader measures the silence by subtracting it from a
      // later SteadyNs value. The front end gets no call for this result.
      EnvironmentCheckHeartbeat().store(clock_ticks::SteadyNs());
      break;
    case 2:
      notify.NotifyInstallCtrl(InstallCtrlMessage::Code(kStateEnvCheckCancelled));
      break;
    case 3:
      notify.NotifyInstallCtrl(InstallCtrlMessage::Code(kStateEnvCheckPassed));
      break;
    case 4: {
      InstallCtrlMessage message = InstallCtrlMessage::Code(kStateEnvCheckFailed);
      message.message = record.msg;
      notify.NotifyInstallCtrl(message);
      break;
    }
    // Other numbers, such as 0 or 5, are dropped, yet the handler still returns true because the
    // record itself was readable.
    default:
      break;
  }
}

json IInstallNotify::AnswerQueryStopDownload(IInstallNotify& notify, const json& data) {
  ipc::QueryStopDownload request;
  try {
    request = ipc::QueryStopDownload::FromJson(data);
  } catch (const json::exception& error) {
    LOG("Json parse error, please check QueryStopDownload, {}", error.what());
    return nullptr;
  }
  const GlobalConfig& config = GlobalConfig::Instance();
  // A local copy, so the channel compared and the app id sent below come from one snapshot.
  const InstallConfig install_config = config.install_config.Get();
  if (request.channel_id == install_config.channel_id) {
    InstallCtrl stop;
    stop.code = 2;
    // An app id missing from the configuration becomes an empty text, so the front end gets a
    // present but empty id here, where a control message may leave it absent.
    stop.app_id = install_config.app_id.value_or("");
    stop.source = config.sdk_product;
    notify.OnUserInstallCtrl(stop);
  }
  return nullptr;
}

void IInstallNotify::InitIpc() {
  auto& handlers = ipc::IpcManager::Instance().MessageHandlers();
  // Adapts a static handler to the callable the registry takes. The inner lambda copies the
  // function pointer because `bind` and its argument are gone by the time a packet arrives.
  const auto bind = [this](bool (*handler)(IInstallNotify&, const std::shared_ptr<ipc::IpcPacket>&)) {
    return [this, handler](std::shared_ptr<ipc::IpcPacket> packet) { return handler(*this, packet); };
  };
  // A refused registration (the id has a handler already) keeps the first one.
  handlers.Register(ipc::kMsgAppInstallState, bind(&IInstallNotify::HandleAppInstallStateMsg));
  handlers.Register(ipc::kMsgInstallCtrl, bind(&IInstallNotify::HandleInstallCtrlMsg));
  // Read once, at registration: changing install_action later neither adds nor removes the query's
  // answer.
  if (GlobalConfig::Instance().install_action == 1) {
    ipc::IpcManager::Instance().QueryResponser().Register(
        ipc::kQueryStopDownload, [this](const json& data) { return AnswerQueryStopDownload(*this, data); });
  }
  handlers.Register(ipc::kMsgInstallerParams, bind(&IInstallNotify::HandleInstallerParamsMsg));
  handlers.Register(ipc::kMsgCheckEnvironmentResult, bind(&IInstallNotify::HandleCheckEnvironmentMsg));
}
