// The messaging layer of this process (type Installer) against ipc-peer processes: delivery to
// handlers, the filters and the sender check, sends, and queries both ways. ipc::Init and
// ipc::Shutdown are once per process: each case runs its messaging layer in a process of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "channel_tool_path.h"
#include "common/base/file_helper.h"
#include "common/ipc/channel_handle.h"
#include "common/ipc/ipc_manager.h"
#include "common/ipc/ipc_query.h"
#include "common/config/multi_inst.h"
#include "fixtures/child_process.h"
#include "fixtures/deep_input.h"
#include "fixtures/scratch_root.h"
#include "fixtures/wait_until.h"
#include "own_process.h"
#include "win32/system_root.h"

namespace {

using fixtures::ChildProcess;
using nlohmann::json;

// Each case hands its checks to WithMessaging, which starts the messaging layer in another
// process, registers the two handlers, runs the checks, lets the peers go and shuts the layer
// down. Packets come in from peer programs started by PeerSend or from a direct channel sender;
// the handler for 50002 notes each tag in received_, and the case polls that set through
// WaitReceived. Since delivery runs apart from the case, a check that something did not arrive
// needs a later packet that did.
class MessagingTest : public fixtures::RootTest {
 protected:
  void SetUp() override {
    // Copies under product names: the process list names the real file. Only the installed one
    // may send messages; either may ask queries.
    store_ = root_.Path() / "CorvaneStore.exe";
    std::filesystem::copy_file(IPC_PEER, store_);
    MultiInst::GetInstance().Init(L"Corvane");
    installed_store_ =
        InstallPeer(MultiInst::GetInstance().GetInstallPath(false) + L"\\Application\\1.0.0.1\\CorvaneStore.exe");
  }

  // Runs `body` in a child process between the start and the stop of its messaging layer, with
  // a handler for message 50002 (it notes the data's "tag") and one for query 50001.
  template <typename Body>
  void WithMessaging(Body&& body) {
    ipc_test::RunInOwnProcess([&] {
      ipc::Init(ipc::kClientInstaller);
      // A missing tag is noted as an empty string, and a tag that comes twice counts once. Reading
      // it with value() throws when data is not an object, so the cases give object data to
      // packets meant for this handler.
      ipc::IpcManager::Instance().MessageHandlers().Register(50002, [this](std::shared_ptr<ipc::IpcPacket> packet) {
        std::lock_guard lock(mutex_);
        received_.insert(packet->data.value("tag", std::string()));
        return true;
      });
      // The answer carries the request's channel_id back, or 0 when there is none, so a reply such
      // as {"stopping":5} shows that the request data came through as well.
      ipc::IpcManager::Instance().QueryResponser().Register(50001, [](const json& request) {
        return json{{"stopping", request.value("channel_id", 0)}};
      });
      // A failed ASSERT inside the body returns from the body alone, so the two steps after it
      // still run.
      body();
      // PeerSend filled peers_ in this child process, so it is emptied here, while the messaging
      // layer is still up.
      peers_.clear();
      ipc::Shutdown();
    });
  }

  // Peers get this same text on their command line; both ends have to use one namespace or they
  // would open different channels.
  static std::string Namespace() { return ipc::ProcessElevatedOnce() ? "Global" : "Local"; }
  // Returns a copy taken under the lock, so a case can go through it while the handler keeps
  // adding tags.
  std::set<std::string> Received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  // Checks a fresh copy every 5 ms for up to 5 seconds. The caller must not hold mutex_, because
  // Received() locks it and a std::mutex cannot be locked twice by one thread.
  bool WaitReceived(const std::string& tag) {
    return fixtures::WaitUntil([&] { return Received().count(tag) != 0; }, std::chrono::seconds(5),
                               std::chrono::milliseconds(5));
  }
  // Sends through a peer on the Installer channel whatever the packet's addressee; the peer
  // stays alive (senders must be running) until the case's peers are let go.
  std::string PeerSend(const std::string& program, const json& packet) {
    peers_.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{program, "send", Namespace(), packet.dump(), "10008"}));
    return peers_.back()->WaitFor("sent ", 10000);
  }
  // A copy of the peer program under a product name at a Windows path.
  static std::string InstallPeer(const std::wstring& windows_path) {
    return fixtures::PlaceProgram(IPC_PEER, windows_path).string();
  }

  std::filesystem::path store_;
  std::string installed_store_;
  // Guards received_, which the handler fills while the case reads it.
  std::mutex mutex_;
  std::set<std::string> received_;
  std::vector<std::unique_ptr<ChildProcess>> peers_;
};

TEST_F(MessagingTest, HandlerRunsOnlyForPacketsFromInstalledProductProgramsAddressedToUs) {
  WithMessaging([&] {
    const std::wstring install = MultiInst::GetInstance().GetInstallPath(false);
    const std::string& installed_store = installed_store_;
    const std::string installed_main = InstallPeer(install + L"\\Corvane.exe");
    const std::string installed_other = InstallPeer(install + L"\\Application\\helper.exe");
    // A product program beside the installer (here: beside this test program) counts as well.
    const std::wstring own = GetExePath();
    // Cutting the own path at its last backslash leaves the folder of this test program, and the
    // copy goes there.
    const std::string launcher = InstallPeer(own.substr(0, own.rfind(L'\\')) + L"\\CorvaneLauncher.exe");
    const json base = {{"from", 10001}, {"to", 10008}, {"msg_id", 50002}};
    const struct {
      std::string program;
      json extra;
      std::string tag;
      bool delivered;
    } cases[] = {
        {IPC_PEER, json::object(), "unnamed-program", false},
        {store_.string(), json::object(), "store-outside-the-product-folders", false},
        {installed_other, json::object(), "other-program-in-the-install-folder", false},
        {installed_store, {{"to_process_id", 1}}, "other-pid", false},
        {installed_store, {{"to", 10001}}, "other-type", false},
        {installed_store, {{"msg_id", 50003}}, "no-handler", false},
        {installed_store, {{"to_process_id", GetCurrentProcessId()}}, "own-pid", true},
        {installed_store, json::object(), "store", true},
        {installed_main, json::object(), "main-program", true},
        {launcher, json::object(), "launcher-beside-the-installer", true},
    };
    for (const auto& c : cases) {
      json packet = base;
      // The row's keys replace those of the base: "other-type" turns to 10008 into 10001 while
      // from and msg_id stay, so each refused packet differs from a good one in a single respect.
      packet.update(c.extra);
      packet["data"] = {{"tag", c.tag}};
      // "sent 1" is expected for the refused rows too: the sender learns only that the packet went
      // into the channel, and the filters act on the receiving side.
      EXPECT_EQ(PeerSend(c.program, packet), "sent 1") << c.tag;
    }
    // The rows that must arrive are also the last ones sent. Waiting for them gives the earlier
    // ones time to turn up wrongly before the snapshot below is taken.
    for (const auto& c : cases) {
      if (c.delivered) {
        EXPECT_TRUE(WaitReceived(c.tag)) << c.tag;
      }
    }
    const auto received = Received();
    for (const auto& c : cases) EXPECT_EQ(received.count(c.tag) == 1, c.delivered) << c.tag;
    peers_.clear();
    // This copy would otherwise stay beside the test program. The peers are let go first, as one
    // of them runs from this very file.
    std::filesystem::remove(launcher);

    const auto& table = ipc::IpcManager::Instance().Statistics().RecvTable();
    EXPECT_TRUE(table.count({10001, 10008, 50002})) << "received packets are counted, filtered or not";
    // The key order is from, to, msg_id. This entry can come only from the "other-type" row, whose
    // packet never reached the handler.
    EXPECT_TRUE(table.count({10001, 10001, 50002}));
  });
}

TEST_F(MessagingTest, BadRecordsDoNotStopTheReceiveLoop) {
  WithMessaging([&] {
    ChildProcess garbage({ipc_test::ChannelTool(), "send", "Installer", "10,300,70000", "3", "9", "0", Namespace()});
    // The bad records must be in the channel before the good packet is sent; only then does its
    // arrival show that the loop got past them.
    garbage.WaitFor("sent", 10000);
    EXPECT_EQ(PeerSend(installed_store_, {{"from", 10001}, {"to", 10008}, {"msg_id", 50002}, {"data", {{"tag", "after-garbage"}}}}),
              "sent 1");
    EXPECT_TRUE(WaitReceived("after-garbage"));
  });
}

TEST_F(MessagingTest, DeeplyNestedPacketIsDroppedWithoutEndingTheReceiveLoop) {
  WithMessaging([&] {
    // The envelope has all the keys a good packet has, so depth is the one thing wrong with it.
    // The 100000 levels need at least 200000 brackets, more than a Windows command line can hand
    // to a peer, which is why this text is sent from here.
    const std::string deep = R"({"from":10001,"to":10008,"msg_id":50002,"data":{"deep":)" +
                             fixtures::NestedJsonArrays(100000) + "}}";
    // Lives until the end of the body, so the sending end is still open while the later packet is
    // on its way.
    ipc::channel_handle sender;
    ASSERT_TRUE(sender.connect("Installer", Namespace() == "Global", ipc::channel_handle::kSender));
    ASSERT_TRUE(sender.send(deep.data(), deep.size(), 5000));
    EXPECT_EQ(PeerSend(installed_store_, {{"from", 10001}, {"to", 10008}, {"msg_id", 50002}, {"data", {{"tag", "after-deep"}}}}),
              "sent 1");
    EXPECT_TRUE(WaitReceived("after-deep"));
  });
}

TEST_F(MessagingTest, SendsReachAListeningPeerAndAreCounted) {
  WithMessaging([&] {
    ChildProcess peer({store_.string(), "listen", "20001", Namespace()});
    // Waiting for "ready" keeps the send from running ahead of the listener; with nobody on the
    // channel it would fail.
    ASSERT_EQ(peer.ReadLine(5000), "ready");
    auto packet = ipc::IpcPacket::Make(ipc::kClientDoruvAve, 80001, {{"state", 8}}, false);
    ASSERT_TRUE(ipc::Send(packet, Namespace() == "Global"));
    const json seen = json::parse(peer.ReadLine(5000));
    // The packet was made without naming a sender, so 10008 and the process id below are filled in
    // by the messaging layer.
    EXPECT_EQ(seen["from"], 10008);
    EXPECT_EQ(seen["msg_id"], 80001);
    EXPECT_EQ(seen["data"], json({{"state", 8}}));
    EXPECT_EQ(seen["from_process_id"], GetCurrentProcessId());

    // The two failures differ: 10012 is not in the type table and is refused before anything is
    // counted, while the next addressee is a known type with no listener, so that attempt counts
    // with total 1 and success 0.
    EXPECT_FALSE(ipc::Send(ipc::IpcPacket::Make(static_cast<ipc::ClientType>(10012), 1, nullptr, false)));
    EXPECT_FALSE(ipc::Send(ipc::IpcPacket::Make(ipc::kClientPckioAssistant, 80005, nullptr, false)));
    const auto sends = ipc::IpcManager::Instance().Statistics().SendTable();
    EXPECT_EQ(sends.count({10008, 10012, 1}), 0u) << "refused sends count nothing";
    EXPECT_EQ(sends.at({10008, 20002, 80005}).total, 1u);
    EXPECT_EQ(sends.at({10008, 20002, 80005}).success, 0u);
    EXPECT_GE(sends.at({10008, 20001, 80001}).success, 1u);
  });
}

TEST_F(MessagingTest, QueryRoundTripWithAnsweringPeer) {
  WithMessaging([&] {
    // The last argument maps query ids to the peer's answers: 1 gets {"state":true} and 7 gets
    // null.
    ChildProcess store({store_.string(), "listen", "10001", Namespace(), R"({"1":{"state":true},"7":null})"});
    ASSERT_EQ(store.ReadLine(5000), "ready");
    const ipc::QueryResult answered = ipc::SyncQuery(ipc::kClientAppStore, ipc::kQueryStoreWebViewState, nullptr, 2000);
    EXPECT_EQ(answered.code, ipc::QueryResult::kAnswered);
    EXPECT_EQ(answered.reply, json({{"state", true}}));

    auto null_answer = ipc::IpcQuerier::Query<json, json>(ipc::kClientAppStore, static_cast<ipc::QueryId>(7), nullptr, 2000);
    // An empty optional would mean that no answer came, so a JSON null has to arrive as a value
    // inside it.
    const std::optional<json> reply = null_answer.get();
    ASSERT_TRUE(reply.has_value()) << "a null answer is an answer";
    EXPECT_TRUE(reply->is_null());
  });
}

TEST_F(MessagingTest, QueryToNobodyReturnsItsCodeAtOnce) {
  WithMessaging([&] {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ipc::SyncQuery(ipc::kClientAppStore, ipc::kQueryStoreWebViewState, nullptr, 2000).code,
              ipc::QueryResult::kNotSent);
    EXPECT_EQ(ipc::SyncQuery(ipc::kClientInstallerDownloader, ipc::kQueryStopDownload, nullptr, 5000).code,
              ipc::QueryResult::kNotSent);
    EXPECT_EQ(ipc::SyncQuery(static_cast<ipc::ClientType>(10007), ipc::kQueryStopDownload, nullptr, 5000).code,
              ipc::QueryResult::kNotSent);
    // The three time limits add up to 12000 ms. Ending within 1000 ms shows that no query sat out
    // its limit, neither for a known type without a listener nor for the unknown type 10007.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  });
}

TEST_F(MessagingTest, QueryFromAProductProgramIsAnsweredAndOthersAreNot) {
  WithMessaging([&] {
    // This copy lies outside the install folder. Its messages would be dropped, but its queries
    // are answered.
    ChildProcess asker({store_.string(), "query", "10001", "10008", "50001", R"({"channel_id":5})", "2000"});
    const json result = json::parse(asker.ReadLine(10000));
    EXPECT_EQ(result["code"], 0);
    EXPECT_EQ(result["reply"], json({{"stopping", 5}}));

    // It claims the same type 10001 and asks the same question; what sets it apart is the
    // program's own name, so the claimed type alone earns no answer.
    ChildProcess stranger({IPC_PEER, "query", "10001", "10008", "50001", R"({"channel_id":5})", "500"});
    EXPECT_EQ(json::parse(stranger.ReadLine(10000))["code"], 3);
  });
}

}  // namespace
