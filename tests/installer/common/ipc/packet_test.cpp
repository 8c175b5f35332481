// Packet JSON forms, process-type names and query bodies.
#include <gtest/gtest.h>

#include <chrono>

#include "common/ipc/client_type.h"
#include "common/ipc/ipc_packet.h"
#include "common/ipc/query_request.h"
#include "fixtures/scratch_root.h"
#include "win32/clock.h"

namespace {

using ipc::ClientType;
using ipc::IpcPacket;
using nlohmann::json;

// Packets and query bodies are built or parsed here and compared with their exact JSON form,
// without any channel or peer. Writing goes from a constructed packet through ToJson or
// PacketWireText; reading goes through FromJson, which fills the packet it is given and throws
// json::exception when a required key is missing or a value has the wrong kind.
class PacketTest : public fixtures::RootTest {};

TEST_F(PacketTest, ChannelNamesOfTheTypeTable) {
  // The list holds numbers next to used ones, such as 10007 and 10012, as well as zero and a
  // negative, so a lookup by range or by index would not pass.
  for (int unknown : {0, 10007, 10012, 99999, -1}) {
    EXPECT_EQ(ipc::ClientTypeName(static_cast<ClientType>(unknown)), "UNKNOWN") << unknown;
  }
  EXPECT_EQ(ipc::ClientTypeName(ipc::kClientInstallerDownloader), "InstallerDownloader");
  EXPECT_EQ(ipc::ClientTypeName(ipc::kClientDoruvAve), "DoruvAve");
  // With false the name has no namespace prefix at all, not even a Local one; with true it starts
  // with Global.
  EXPECT_EQ(ipc::InitedMutexName(ipc::kClientAppStore, false), "corvane_ipc_inited_AppStore");
  EXPECT_EQ(ipc::InitedMutexName(ipc::kClientInstaller, true), "Global\\corvane_ipc_inited_Installer");
}

TEST_F(PacketTest, ConstructedPacketWritesItsStampsAndSortedCompactText) {
  // The keys are given as b, a and come out as a, b, because nlohmann::json keeps object keys
  // sorted.
  const IpcPacket packet(ipc::kClientInstaller, ipc::kClientDoruvAve, 80001, json{{"b", 1}, {"a", "é"}}, false);
  const json written = IpcPacket::ToJson(packet);
  for (const char* key : {"to_process_id", "uac", "handle_self_ipc", "send_time_us", "unique_id", "from_process_id"}) {
    EXPECT_TRUE(written.contains(key)) << key;
  }
  // An unset optional is left out of the text and not written as null.
  EXPECT_FALSE(written.contains("response_channel"));
  EXPECT_EQ(written["to_process_id"], 0);
  EXPECT_EQ(written["unique_id"].get<std::string>().size(), 36u);

  const std::string wire = ipc::PacketWireText(packet);
  ASSERT_FALSE(wire.empty());
  // The closing zero byte is part of the string's length, so sending size() bytes sends it too.
  EXPECT_EQ(wire.back(), '\0');
  EXPECT_EQ(wire.find(' '), std::string::npos);
  // A search with rfind from position 0 is a starts-with test; the process id and the stamps after
  // this prefix change from run to run. The é stays as its two UTF-8 bytes and is not written as
  // an escape.
  EXPECT_EQ(wire.rfind("{\"data\":{\"a\":\"\xC3\xA9\",\"b\":1},\"from\":10008,\"from_process_id\":", 0), 0u) << wire;
}

// The send stamp is the system time, so under the test clock it moves with the clock.
TEST_F(PacketTest, SendTimeFollowsTheTestClock) {
  using std::chrono::duration_cast;
  using std::chrono::microseconds;
  // Read against the test clock itself: an earlier case in this process may have moved it already.
  const auto now_us = [] {
    return duration_cast<microseconds>(platform::clock::WallNow().time_since_epoch()).count();
  };
  platform::clock::SetManual(true);
  const auto before = now_us();
  platform::clock::Advance(std::chrono::hours(30));
  const IpcPacket packet(ipc::kClientInstaller, ipc::kClientDoruvAve, 80001, json::object(), false);
  const auto after = now_us();
  // The clock is set back before the first check, so a failing ASSERT cannot leave it in manual
  // mode for the cases that follow.
  platform::clock::SetManual(false);
  // 30 hours are 108,000,000,000 microseconds, too many for 32 bits, so the product starts from a
  // long long.
  constexpr std::int64_t kAdvancedUs = 30LL * 3600 * 1000000;
  ASSERT_TRUE(packet.send_time_us);
  // A stamp taken from the real clock would fall about 30 hours short of this lower bound.
  EXPECT_GE(static_cast<std::int64_t>(*packet.send_time_us), before + kAdvancedUs);
  EXPECT_LE(static_cast<std::int64_t>(*packet.send_time_us), after);
}

TEST_F(PacketTest, ReadingRequiresTheFourKeysAndTypedOptionals) {
  IpcPacket packet;
  // Only data is missing. The next packet shows that a null is enough, but the key must be there.
  EXPECT_THROW(IpcPacket::FromJson(json::parse(R"({"from":1,"to":2,"msg_id":3})"), packet), json::exception);

  IpcPacket minimal;
  IpcPacket::FromJson(json::parse(R"({"from":1,"to":10008,"msg_id":80001.7,"data":null})"), minimal);
  // Numbers convert among themselves, so 80001.7 loses its fraction; text or a boolean in place of
  // a number is refused, as the rows below show.
  EXPECT_EQ(minimal.msg_id, 80001);
  EXPECT_EQ(minimal.uac, true);
  EXPECT_EQ(minimal.handle_self_ipc, false);
  EXPECT_EQ(minimal.from_process_id, 0u);
  EXPECT_EQ(minimal.to_process_id, 0u);
  EXPECT_FALSE(minimal.response_channel.has_value());

  const char* wrong_types[] = {
      R"({"from":1,"to":2,"msg_id":3,"data":null,"uac":1})",
      R"({"from":"1","to":2,"msg_id":3,"data":null})",
      R"({"from":1,"to":2,"msg_id":3,"data":null,"response_channel":5})",
      R"({"from":1,"to":2,"msg_id":3,"data":null,"send_time_us":"now"})",
  };
  for (const char* text : wrong_types) {
    IpcPacket bad;
    EXPECT_THROW(IpcPacket::FromJson(json::parse(text), bad), json::exception) << text;
  }

  IpcPacket empty_channel;
  IpcPacket::FromJson(json::parse(R"({"from":1,"to":2,"msg_id":3,"data":{},"response_channel":""})"), empty_channel);
  // Present but empty is kept apart from absent, which the minimal packet above reads as no value.
  ASSERT_TRUE(empty_channel.response_channel.has_value());
  EXPECT_TRUE(empty_channel.response_channel->empty());
}

TEST_F(PacketTest, QueryRequestNeedsBothKeys) {
  EXPECT_EQ(ipc::QueryRequest::ToJson({ipc::kQueryStopDownload, nullptr}).dump(), R"({"data":null,"query_id":50001})");
  EXPECT_EQ(ipc::QueryRequest::FromJson(json::parse(R"({"query_id":1,"data":[1]})")).query_id, ipc::kQueryStoreWebViewState);
  EXPECT_THROW(ipc::QueryRequest::FromJson(json::parse(R"({"data":null})")), json::exception);
  // The id as text is refused even though its digits name a valid query.
  EXPECT_THROW(ipc::QueryRequest::FromJson(json::parse(R"({"query_id":"1","data":null})")), json::exception);
}

}  // namespace
