// The intake of the store's messages: each handler reads its record strictly and passes it to
// one slot of the front end (or logs why not), the environment-check results become front-end
// codes or the heartbeat, and the stop-download query stops only a run of the asker's channel.
#include <gtest/gtest.h>

#include "common/ipc/ipc_manager.h"
#include "common/config/multi_inst.h"
#include "engine_fixture.h"
#include "fixtures/child_process.h"

namespace engine_test {
namespace {

using nlohmann::json;

// Fills in nothing but the data, because the handlers are called directly in most of these tests
// and no message crosses a process boundary.
std::shared_ptr<ipc::IpcPacket> Packet(const json& data) {
  auto packet = std::make_shared<ipc::IpcPacket>();
  packet->data = data;
  return packet;
}

class IntakeTest : public EngineTest {};

TEST_F(IntakeTest, AppInstallStateIsReadStrictly) {
  // The smallest record that is accepted. The progress, sizes and speed travel as strings, and
  // app_type and engine_name are left out because they are optional.
  const json full = {{"app_id", "a"}, {"state", "s"}, {"progress", "0.5"}, {"completed_size", "1"},
                     {"total_size", "2"}, {"download_speed", "3"}, {"is_installing_engine", false}};
  EXPECT_TRUE(IInstallNotify::HandleAppInstallStateMsg(*front_, Packet(full)));
  json with_optionals = full;
  // A fraction is accepted for an integer field and cut off, so 4.9 arrives as 4.
  with_optionals.update({{"app_type", 4.9}, {"engine_name", "e"}});
  EXPECT_TRUE(IInstallNotify::HandleAppInstallStateMsg(*front_, Packet(with_optionals)));
  for (const char* key : {"is_installing_engine", "app_id"}) {
    json missing = full;
    missing.erase(key);
    EXPECT_FALSE(IInstallNotify::HandleAppInstallStateMsg(*front_, Packet(missing))) << key;
  }
  json wrong_kind = full;
  // Digits in a string do not count as a number: "4" is refused where 4.9 was taken, even though
  // the field is optional.
  wrong_kind["app_type"] = "4";
  EXPECT_FALSE(IInstallNotify::HandleAppInstallStateMsg(*front_, Packet(wrong_kind)));
  EXPECT_FALSE(IInstallNotify::HandleAppInstallStateMsg(*front_, Packet("not an object")));

  const auto states = front_->AppStates();
  // Four packets were refused above, so the two entries also show that a refused record leaves
  // nothing behind in the front end.
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0].app_type, 0) << "absent optionals stay present with their defaults";
  EXPECT_EQ(states[0].engine_name, "");
  EXPECT_FALSE(states[0].is_installing_engine);
  EXPECT_EQ(states[1].app_type, 4);
  EXPECT_EQ(states[1].engine_name, "e");
  // Matches just the start of the line, since the text after the bracket comes from the JSON
  // library.
  EXPECT_TRUE(WaitLogged("Json parse error, please check InstallerAppInstallState, [json.exception."));
}

TEST_F(IntakeTest, InstallCtrlAndParamsAreReadStrictly) {
  EXPECT_TRUE(IInstallNotify::HandleInstallCtrlMsg(*front_, Packet({{"code", 1}})));
  EXPECT_TRUE(IInstallNotify::HandleInstallCtrlMsg(*front_, Packet({{"code", 2.7}, {"app_id", "x"}, {"source", "y"}})));
  // An optional field may be missing, but one that is present with the wrong type refuses the
  // whole packet, even when code itself is good.
  EXPECT_FALSE(IInstallNotify::HandleInstallCtrlMsg(*front_, Packet({{"code", 2}, {"app_id", 5}})));
  // A boolean does not pass as a number here, unlike ctrl_code in the install configuration, which
  // takes one.
  EXPECT_FALSE(IInstallNotify::HandleInstallCtrlMsg(*front_, Packet({{"code", true}})));
  const auto controls = front_->UserControls();
  ASSERT_EQ(controls.size(), 2u);
  EXPECT_EQ(controls[0].code, 1);
  // Absent optionals stay without a value here, so a reader can tell "not sent" from an empty
  // string. The install state above fills in defaults instead.
  EXPECT_FALSE(controls[0].app_id.has_value());
  EXPECT_FALSE(controls[0].source.has_value());
  EXPECT_EQ(controls[1].code, 2);
  EXPECT_EQ(controls[1].app_id, "x");

  EXPECT_TRUE(IInstallNotify::HandleInstallerParamsMsg(*front_, Packet({{"app_id", "a"}, {"pseudo_protocol", "p"}})));
  // The number 1 is the wrong type for show, and it costs the packet its two good fields as well,
  // which leaves Params with one entry.
  EXPECT_FALSE(IInstallNotify::HandleInstallerParamsMsg(*front_, Packet({{"app_id", "a"}, {"pseudo_protocol", "p"}, {"show", 1}})));
  ASSERT_EQ(front_->Params().size(), 1u);
  EXPECT_FALSE(front_->Params()[0].show.has_value());
  // The logged record has just the two keys that were sent; the absent show is not written as
  // null.
  EXPECT_TRUE(WaitLogged("InstallParamsChange: {\"app_id\":\"a\",\"pseudo_protocol\":\"p\"}"));
  EXPECT_TRUE(WaitLogged("Json parse error, please check InstallCtrl, "));
  EXPECT_TRUE(WaitLogged("Json parse error, please check InstallerParams, "));
}

TEST_F(IntakeTest, EnvironmentCheckResultsBecomeCodesOrTheHeartbeat) {
  // The handler is not passed this value, so the reference watches the shared one that it updates.
  // It has to be 0 beforehand, or the later check would prove no change.
  auto& heartbeat = IInstallNotify::EnvironmentCheckHeartbeat();
  EXPECT_EQ(heartbeat.load(), 0);
  EXPECT_TRUE(IInstallNotify::HandleCheckEnvironmentMsg(*front_, Packet({{"result", 1}})));
  EXPECT_GT(heartbeat.load(), 0);
  EXPECT_TRUE(front_->Messages().empty()) << "a heartbeat tells the front end nothing";
  // Results outside the known ones are still handled messages, so the handler returns true, but
  // they produce no code.
  for (int result : {5, 0, -1}) EXPECT_TRUE(IInstallNotify::HandleCheckEnvironmentMsg(*front_, Packet({{"result", result}})));
  EXPECT_TRUE(front_->Messages().empty());

  EXPECT_TRUE(IInstallNotify::HandleCheckEnvironmentMsg(*front_, Packet({{"result", 2}})));
  EXPECT_TRUE(IInstallNotify::HandleCheckEnvironmentMsg(*front_, Packet({{"result", 3}})));
  EXPECT_TRUE(IInstallNotify::HandleCheckEnvironmentMsg(*front_, Packet({{"result", 4}})));
  EXPECT_TRUE(IInstallNotify::HandleCheckEnvironmentMsg(*front_, Packet({{"result", 4}, {"msg", "no VT"}})));
  // A record without result is refused, which is why four messages are expected below and not
  // five.
  EXPECT_FALSE(IInstallNotify::HandleCheckEnvironmentMsg(*front_, Packet({{"msg", "x"}})));
  const auto messages = front_->Messages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0].code, kStateEnvCheckCancelled);
  EXPECT_EQ(messages[1].code, kStateEnvCheckPassed);
  EXPECT_EQ(messages[2].code, kStateEnvCheckFailed);
  EXPECT_FALSE(messages[2].message.has_value());
  EXPECT_EQ(messages[3].message, "no VT");
  // Either key order is accepted, so the check does not depend on how the record is serialised.
  EXPECT_TRUE(WaitLogged("check envrionment: {\"result\":4,\"msg\":\"no VT\"}") ||
              WaitLogged("check envrionment: {\"msg\":\"no VT\",\"result\":4}"));
}

TEST_F(IntakeTest, StopDownloadQueryStopsOnlyARunOfTheAskersChannel) {
  struct Case {
    // An empty run_channel is a run configured without a channel. A null request is a query that
    // carries no data.
    std::optional<std::uint64_t> run_channel;
    json request;
    bool stops;
  };
  // The download stops when both sides name the same channel or when neither names one; null and
  // an empty object both count as naming none. A channel on one side alone does not match, and a
  // channel sent as a string or a request that is an array stops nothing.
  const Case cases[] = {
      {kChannel, {{"channel_id", kChannel}}, true},
      {kChannel, {{"channel_id", kChannel + 1}}, false},
      {kChannel, nullptr, false},
      {std::nullopt, nullptr, true},
      {std::nullopt, json::object(), true},
      {std::nullopt, {{"channel_id", kChannel}}, false},
      {kChannel, {{"channel_id", "77001"}}, false},
      {kChannel, json::array(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.dump());
    GlobalConfig::Instance().install_config.Update([&](InstallConfig& config) { config.channel_id = c.run_channel; });
    // The front end keeps its controls from case to case, so each case is judged by the growth of
    // the list.
    const std::size_t before = front_->UserControls().size();
    // The reply is null whether or not the download stops, so the asker cannot tell the two apart
    // from it.
    EXPECT_TRUE(IInstallNotify::AnswerQueryStopDownload(*front_, c.request).is_null());
    const auto controls = front_->UserControls();
    ASSERT_EQ(controls.size(), before + (c.stops ? 1 : 0));
    if (!c.stops) continue;
    EXPECT_EQ(controls.back().code, 2);
    // Neither the app nor the source is in the request, so both come from the installer's own
    // side.
    EXPECT_EQ(controls.back().app_id, "com.example.app");
    EXPECT_EQ(controls.back().source, "Brenvik");
  }
}

// Outside a download-only run the query has no responder, while message 50001 is still the
// app's install state: message ids and query ids are separate tables.
TEST_F(IntakeTest, OnlyADownloadOnlyRunAnswersTheStopQuery) {
  Configure(0, "Brenvik");
  ipc::Init(ipc::kClientInstaller);
  // This test receives real messages from another process, and it looks at its own front end here,
  // not at front_.
  auto front = std::make_shared<TestFrontEnd>(true);
  // The store client as installed: only the product's installed programs may send messages.
  const std::filesystem::path store =
      fixtures::PlaceProgram(IPC_PEER, MultiInst::GetInstance().GetInstallPath(false) + L"\\CorvaneStore.exe");
  // The helper is told which namespace to send in, and the choice has to follow this process's
  // elevation so that both sides use the same one.
  const std::string ns = ipc::ProcessElevatedOnce() ? "Global" : "Local";

  fixtures::ChildProcess asker({store.string(), "query", "10001", "10008", "50001", "null", "1500"});
  // Code 3 is the answer when no responder is registered for the query.
  EXPECT_EQ(json::parse(asker.ReadLine(10000))["code"], 3);
  const json state = {{"from", 10001}, {"to", 10008}, {"msg_id", 50001},
                      {"data", {{"app_id", "a"}, {"state", "s"}, {"progress", "p"}, {"completed_size", "1"},
                                {"total_size", "2"}, {"download_speed", "3"}, {"is_installing_engine", true}}}};
  fixtures::ChildProcess sender({store.string(), "send", ns, state.dump()});
  // This confirms the sending alone; the front end gets the message later, on its own time.
  EXPECT_EQ(sender.WaitFor("sent ", 10000), "sent 1");
  // Polls for up to 500 times 10 ms, about 5 seconds, and leaves as soon as the state arrives.
  for (int i = 0; i < 500 && front->AppStates().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(front->AppStates().size(), 1u);
  // The unanswered query with the same number must not have turned into a stop command.
  EXPECT_TRUE(front->UserControls().empty());
  ipc::Shutdown();
}

}  // namespace
}  // namespace engine_test
