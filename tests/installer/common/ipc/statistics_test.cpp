// IPC statistics: averages, merging with what earlier runs stored, and the registry format.
#include <gtest/gtest.h>

#include <windows.h>

#include <limits>

#include "common/ipc/ipc_quality_monitor.h"
#include "common/config/multi_inst.h"
#include "common/config/registry_helper.h"
#include "common/base/text_util.h"
#include "fixtures/scratch_root.h"

namespace {

using ipc::IpcQualityMonitor;
using nlohmann::json;

constexpr wchar_t kProductKey[] = L"SOFTWARE\\Halvex\\Corvane";

// Counts are recorded in a monitor local to the case, and a save merges them with what the
// registry value holds and writes the sum back. Store plants what an earlier run would have left,
// and Stored reads the result as JSON, giving JSON null when the value does not exist. Since each
// save reads before it writes, Store has to come before the save it is meant to affect.
class StatisticsTest : public fixtures::RootTest {
 protected:
  void SetUp() override { MultiInst::GetInstance().Init(L"Corvane"); }
  static json Stored(const wchar_t* value) {
    return json::parse(WideToUtf8(registry::ReadString(HKEY_CURRENT_USER, kProductKey, value, L"null")));
  }
  // The ASSERT leaves only this function when the write fails; the calling case goes on.
  static void Store(const wchar_t* value, const char* text) {
    ASSERT_TRUE(registry::WriteString(HKEY_CURRENT_USER, kProductKey, value, Utf8ToWide(text)));
  }
};

TEST_F(StatisticsTest, ReceiveAverageIsTruncatedRunningMean) {
  IpcQualityMonitor monitor;
  const ipc::IpcStatKey key{20001, 10008, 50002};
  // The means are 10, then 21/2 cut to 10, then 11. The third is 11 whether it comes from the
  // exact sum 34/3 or from the kept mean, (2*10+13)/3.
  const std::uint64_t expected[] = {10, 10, 11};
  int i = 0;
  for (std::uint64_t latency : {10u, 11u, 13u}) {
    monitor.RecordRecv(key, latency);
    EXPECT_EQ(monitor.RecvTable().at(key).avg_cost, expected[i++]);
  }
  EXPECT_EQ(monitor.RecvTable().at(key).total, 3u);
}

TEST_F(StatisticsTest, MergeWeighsAveragesWithoutOverflow) {
  // The fields are total and average: (2*100 + 3*200) / 5 = 160.
  const ipc::RecvStats merged = ipc::MergeRecvStats({2, 100}, {3, 200});
  EXPECT_EQ(merged.total, 5u);
  EXPECT_EQ(merged.avg_cost, 160u);
  // With both totals at zero there is nothing to divide by, and the average is 0.
  const ipc::RecvStats nothing = ipc::MergeRecvStats({0, 0}, {0, 0});
  EXPECT_EQ(nothing.total, 0u);
  EXPECT_EQ(nothing.avg_cost, 0u);
  // Two such totals still fit in 64 bits, but total times average would not. Equal weights put the
  // result halfway between 1000 and 3000.
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max() / 2;
  const ipc::RecvStats big = ipc::MergeRecvStats({huge, 1000}, {huge, 3000});
  EXPECT_EQ(big.avg_cost, 2000u);
}

TEST_F(StatisticsTest, FirstRunWritesTheLiveTablesInTheStoredFormat) {
  IpcQualityMonitor monitor;
  monitor.SaveSendStats();
  // Saving an empty table still writes a value, an empty array; an untouched registry would read
  // as null here.
  EXPECT_EQ(Stored(L"ipc_send_analysis"), json::array());

  monitor.RecordSend({10008, 20001, 80001}, true);
  monitor.RecordSend({10008, 20001, 80001}, false);
  monitor.RecordRecv({20001, 10008, 50002}, 42);
  monitor.SaveSendStats();
  monitor.SaveRecvStats();
  // The text is compared exactly: each entry is a pair of key object and counts, with the names in
  // alphabetical order and no spaces.
  EXPECT_EQ(registry::ReadString(HKEY_CURRENT_USER, kProductKey, L"ipc_send_analysis", L""),
            LR"([[{"from":10008,"msg_id":80001,"to":20001},{"success":1,"total":2}]])");
  EXPECT_EQ(registry::ReadString(HKEY_CURRENT_USER, kProductKey, L"ipc_recv_analysis", L""),
            LR"([[{"from":20001,"msg_id":50002,"to":10008},{"avg_cost":42,"total":1}]])");
}

TEST_F(StatisticsTest, SaveAddsStoredCountsAndCarriesOtherKeysOver) {
  // The first entry meets a live count and becomes 5+1 sent with 4+1 successes; the second has no
  // live partner and must come out unchanged.
  Store(L"ipc_send_analysis",
        R"([[{"from":10008,"msg_id":80001,"to":20001},{"success":4,"total":5}],)"
        R"([{"from":10008,"msg_id":10003,"to":10001},{"success":0,"total":1}]])");
  Store(L"ipc_recv_analysis", R"([[{"from":20001,"msg_id":50002,"to":10008},{"avg_cost":200,"total":3}]])");
  IpcQualityMonitor monitor;
  monitor.RecordSend({10008, 20001, 80001}, true);
  monitor.RecordRecv({20001, 10008, 50002}, 100);
  monitor.RecordRecv({20001, 10008, 50002}, 100);
  monitor.SaveSendStats();
  monitor.SaveRecvStats();

  const auto send = ipc::SendStatsTableFromJson(Stored(L"ipc_send_analysis"));
  EXPECT_EQ(send.at({10008, 20001, 80001}).total, 6u);
  EXPECT_EQ(send.at({10008, 20001, 80001}).success, 5u);
  EXPECT_EQ(send.at({10008, 10001, 10003}).total, 1u);
  const auto recv = ipc::RecvStatsTableFromJson(Stored(L"ipc_recv_analysis"));
  EXPECT_EQ(recv.at({20001, 10008, 50002}).total, 5u);
  // Three stored receipts at 200 and two live ones at 100 give (600 + 200) / 5 = 160.
  EXPECT_EQ(recv.at({20001, 10008, 50002}).avg_cost, 160u);
}

TEST_F(StatisticsTest, UnreadableStoredValueIsReplacedByTheLiveTable) {
  // One bad entry discards the whole stored value. The last text has the same from, to and msg_id
  // as the live entry but its total is a string; a total of 1 afterwards shows that nothing was
  // added from it.
  for (const char* stored : {R"([{"key":1}])", "not json", R"([[{"from":1,"to":2},{"total":1,"success":1}]])",
                             R"([[{"from":1,"to":2,"msg_id":3},{"total":"1","success":1}]])"}) {
    Store(L"ipc_send_analysis", stored);
    IpcQualityMonitor monitor;
    monitor.RecordSend({1, 2, 3}, true);
    monitor.SaveSendStats();
    const auto send = ipc::SendStatsTableFromJson(Stored(L"ipc_send_analysis"));
    ASSERT_EQ(send.size(), 1u) << stored;
    EXPECT_EQ(send.at({1, 2, 3}).total, 1u) << stored;
  }
}

}  // namespace
