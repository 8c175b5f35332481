// The message catalogue against ipc-peer processes: the Global-then-Local double sends to the
// store's client library, the store client's messages in the Global namespace only, and the
// queries' requests (QueryStopDownload as {"channel_id"} or null). ipc::Init is once per process;
// each test case runs its messaging layer in a process of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "common/ipc/ipc_manager.h"
#include "common/ipc/message_catalogue.h"
#include "fixtures/child_process.h"
#include "fixtures/scratch_root.h"
#include "own_process.h"

namespace {

using fixtures::ChildProcess;
using nlohmann::json;

// Each case starts ipc-peer listeners with Listen, sends through the catalogue, then reads back
// with Packets what the peers printed. Listen waits for the peer's "ready" line, so a send that
// follows it finds a listener, and a send before it finds none.
class CatalogueTest : public fixtures::RootTest {
 protected:
  // Runs `body` between the start and the stop of the messaging layer, in a child process.
  template <typename Body>
  static void WithMessaging(Body&& body) {
    // A failed ASSERT in `body` returns from that lambda only, so Shutdown still runs after it.
    ipc_test::RunInOwnProcess([&] {
      ipc::Init(ipc::kClientInstaller);
      body();
      ipc::Shutdown();
    });
  }

  // `answers` maps a query id, written as a string key, to the reply; the default empty object
  // suits peers that are not queried.
  std::unique_ptr<ChildProcess> Listen(int type, const std::string& ns, const json& answers = json::object()) {
    auto peer = std::make_unique<ChildProcess>(std::vector<std::string>{IPC_PEER, "listen", std::to_string(type), ns, answers.dump()});
    EXPECT_EQ(peer->ReadLine(10000), "ready");
    return peer;
  }
  // The first `expected` packets the peer printed, then whatever else it printed until it ended.
  static std::vector<json> Packets(ChildProcess& peer, std::size_t expected) {
    std::vector<json> packets;
    // An empty line stops the loop before the count is reached, so a missing packet shows up as a
    // short vector in the callers' size checks.
    for (std::string line; packets.size() < expected && !(line = peer.ReadLine(10000)).empty();)
      packets.push_back(json::parse(line));
    peer.CloseInput();
    std::istringstream rest(peer.ReadToEnd());
    // Surplus packets are kept too, so a message sent once too often fails the callers' exact size
    // checks.
    for (std::string line; std::getline(rest, line);) packets.push_back(json::parse(line));
    return packets;
  }
};

TEST_F(CatalogueTest, InstallerStateGoesGlobalThenLocalAsJsonText) {
  WithMessaging([&] {
    auto global = Listen(20001, "Global");
    auto local = Listen(20001, "Local");
    const ipc::GlobalThenLocal sent = ipc::SendInstallerStateMessage("start_install", "Brenvik", 4242);
    EXPECT_TRUE(sent.global);
    EXPECT_TRUE(sent.local);
    // With nullopt the text has no hwnd key at all, rather than a null one.
    EXPECT_TRUE(ipc::SendInstallerStateMessage("end_install", "Brenvik", std::nullopt).global);
    const auto from_global = Packets(*global, 2);
    const auto from_local = Packets(*local, 2);
    ASSERT_EQ(from_global.size(), 2u);
    ASSERT_EQ(from_local.size(), 2u);
    EXPECT_EQ(from_global[0]["unique_id"], from_local[0]["unique_id"]) << "one packet, sent twice";
    EXPECT_EQ(from_global[0]["msg_id"], 80005);
    EXPECT_EQ(from_global[0]["to"], 20001);
    EXPECT_EQ(from_global[0]["from"], 10008);
    EXPECT_EQ(from_global[0]["handle_self_ipc"], true);
    ASSERT_TRUE(from_global[0]["data"].is_string());
    // The comparison is on text, so key order counts: nlohmann's json sorts object keys, which
    // puts hwnd first although it is the last argument.
    EXPECT_EQ(from_global[0]["data"], R"({"hwnd":4242,"product_id":"Brenvik","state":"start_install"})");
    EXPECT_EQ(from_global[1]["data"], R"({"product_id":"Brenvik","state":"end_install"})");
  });
}

TEST_F(CatalogueTest, InstallStatusReachesOnlyTheNamespacesThatListen) {
  WithMessaging([&] {
    auto global = Listen(20001, "Global");
    const ipc::GlobalThenLocal sent = ipc::SendInstallStatusMessage({{"status", "INIT"}});
    EXPECT_TRUE(sent.global);
    // Nobody listens in Local, so that half fails without spoiling the Global one.
    EXPECT_FALSE(sent.local);
    const auto packets = Packets(*global, 1);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0]["msg_id"], 80001);
    EXPECT_EQ(packets[0]["handle_self_ipc"], false);
    // This message carries its data as a JSON object, not as text like the installer state.
    EXPECT_EQ(packets[0]["data"], json({{"status", "INIT"}}));
  });
}

TEST_F(CatalogueTest, StoreClientMessagesGoGlobalOnlyToAReadyStore) {
  WithMessaging([&] {
    EXPECT_FALSE(ipc::SendOpenProtocolMessage("corvane://open")) << "no store client: refused before sending";
    auto store = Listen(10001, "Global");
    EXPECT_TRUE(ipc::SendOpenProtocolMessage("corvane://open?rid=1"));
    EXPECT_TRUE(ipc::SendStoreShowOptionsMessage({{"show_tray", false}, {"show_main_window", true}}));
    const auto packets = Packets(*store, 2);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0]["msg_id"], 10003);
    EXPECT_EQ(packets[0]["data"], json({{"content", "corvane://open?rid=1"}}));
    EXPECT_EQ(packets[0]["handle_self_ipc"], true);
    EXPECT_EQ(packets[1]["msg_id"], 10011);
    // Objects compare by content, so the order in which the options were given does not matter.
    EXPECT_EQ(packets[1]["data"], json({{"show_main_window", true}, {"show_tray", false}}));
  });
}

TEST_F(CatalogueTest, QueriesCarryTheirRequestForms) {
  WithMessaging([&] {
    auto downloader = Listen(10011, "Global", {{"50001", nullptr}});
    // 4294967301 is 2^32 + 5: a channel id cut to 32 bits would arrive as 5 and fail the
    // comparison below.
    auto with_channel = ipc::AskStopDownload({.channel_id = 4294967301ull}).get();
    // An empty optional means no answer and a null json means the answer was null, so the two are
    // checked apart.
    ASSERT_TRUE(with_channel.has_value());
    EXPECT_TRUE(with_channel->is_null());
    EXPECT_TRUE(ipc::AskStopDownload({}).get().has_value());
    auto store = Listen(10001, "Global", {{"1", {{"state", true}, {"webview_loaded", false}}}});
    EXPECT_EQ(ipc::AskStoreState().get(), json({{"state", true}, {"webview_loaded", false}}));
    EXPECT_FALSE(ipc::AskNormalModeNotice().get().has_value()) << "no assistant: not sent";

    const auto queries = Packets(*downloader, 2);
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_EQ(queries[0]["msg_id"], 9999);
    EXPECT_EQ(queries[0]["data"], json({{"query_id", 50001}, {"data", {{"channel_id", 4294967301ull}}}}));
    // The request without a channel is sent as null, not as an empty object.
    EXPECT_EQ(queries[1]["data"], json({{"query_id", 50001}, {"data", nullptr}}));
    EXPECT_EQ(Packets(*store, 1)[0]["data"], json({{"query_id", 1}, {"data", nullptr}}));
  });
}

TEST(QueryStopDownloadTest, ReadsNullOrAnObjectWithAnUnsignedChannel) {
  EXPECT_FALSE(ipc::QueryStopDownload::FromJson(nullptr).channel_id.has_value());
  EXPECT_FALSE(ipc::QueryStopDownload::FromJson(json::object()).channel_id.has_value());
  EXPECT_EQ(ipc::QueryStopDownload::FromJson({{"channel_id", 7}}).channel_id, 7u);
  // Only an absent channel reads as none; one of the wrong sign or type, or a request that is
  // neither null nor an object, throws.
  for (const json& bad : {json({{"channel_id", -1}}), json({{"channel_id", "7"}}), json::array(), json(3)})
    EXPECT_THROW(ipc::QueryStopDownload::FromJson(bad), json::exception) << bad.dump();
}

}  // namespace
