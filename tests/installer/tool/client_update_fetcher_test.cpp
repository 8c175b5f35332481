// The client-update request: the endpoint it goes to, what counts as a failed attempt, the codes
// of a request that fails on both routes, and a request body that cannot be written.
#include <gtest/gtest.h>

#include "common/config/multi_inst.h"
#include "common/config/registry_helper.h"
#include "engine_fixture.h"
#include "fixtures/closed_port.h"
#include "tool/client_update_fetcher.h"
#include "win32/sysinfo.h"
#include "win32/system_root.h"

namespace engine_test {
namespace {

using nlohmann::json;

class ClientUpdateTest : public EngineTest {
 protected:
  // Counts what reached the backend, so attempts that never connected are not included.
  std::size_t Requests() const { return backend_->Requests(backend::Scenario::kClientUpdatePath).size(); }
};

TEST_F(ClientUpdateTest, ApiDebugModeTakesTheTestEndpoint) {
  fixtures::ClosedPort closed;
  // The normal host points to a closed port, so only a request sent to the test host can succeed.
  platform::SystemRoot::Get().PatchMachine(
      {{"settings", {{"backend_host", "127.0.0.1:" + std::to_string(closed.port())},
                     {"backend_test_host", "127.0.0.1:" + std::to_string(Backend().Port())}}}});
  registry::WriteQword(HKEY_CURRENT_USER, MultiInst::GetInstance().GetRegistryKey(ComponentType::kOther),
                       L"api_debug_mode", 1);
  ReplyWith(ReplyBody({ServeArchive("CorvaneStore", 1, 1000)}));
  const auto info = RequestClientUpdateInfo();
  ASSERT_TRUE(info.has_value());
  // Exactly one request means the test endpoint was used from the first attempt.
  EXPECT_EQ(Requests(), 1u);
}

TEST_F(ClientUpdateTest, AnEmptyBodyIsAFailedAttemptAndTheChannelGoesAsItsLow32Bits) {
  // The channel is 4294967301, which is 2^32 + 5; its low 32 bits are the 5 expected in the
  // request body.
  Configure(1, "", (1ull << 32) + 5);
  // The backend answers in order: a 200 with an empty body, then a usable reply without an exp_id.
  backend_->SetClientUpdate({std::nullopt, std::nullopt,
                             {{200, "", 0}, {200, ReplyBody({ServeArchive("CorvaneStore", 1, 1000)}, std::nullopt), 0}}});
  const ULONGLONG before = GetTickCount64();
  const auto info = RequestClientUpdateInfo();
  ASSERT_TRUE(info.has_value());
  EXPECT_FALSE(info->exp_id.has_value());
  EXPECT_GE(GetTickCount64() - before, 2000u) << "the pause after the failed attempt";
  const auto requests = backend_->Requests(backend::Scenario::kClientUpdatePath);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(json::parse(requests[1].body)["supply_channel"], 5);
  // A failure that a later attempt makes good leaves no error code behind.
  EXPECT_EQ(GlobalConfig::Instance().install_error_code, 0);
}

TEST_F(ClientUpdateTest, BothRoutesFailingRecordCode1WithEachRoutesStatus) {
  // The single scripted 503 answers all sixteen requests.
  backend_->SetClientUpdate({std::nullopt, std::nullopt, {{503, {{"error", "busy"}}, 0}}});
  const ULONGLONG before = GetTickCount64();
  EXPECT_FALSE(RequestClientUpdateInfo().has_value());
  // Fifteen pauses of 2000 ms make 30 seconds, so this test is slow by design.
  EXPECT_GE(GetTickCount64() - before, 15 * 2000u);
  EXPECT_EQ(Requests(), 16u) << "fifteen libcurl attempts, one WinHTTP attempt";
  const GlobalConfig& config = GlobalConfig::Instance();
  EXPECT_EQ(config.install_error_code, kClientUpdateRequestFailed);
  // The first two codes match the status and error code in the curl log line below; the third is
  // the WinHTTP status.
  EXPECT_EQ(config.detail_code_0, 503);
  EXPECT_EQ(config.detail_code_1, 0);
  EXPECT_EQ(config.detail_code_2, 503);
  EXPECT_TRUE(WaitLogged("retry update api, http code: 503 error code: 0 url: https://127.0.0.1:"));
  EXPECT_TRUE(WaitLogged("curl post error, httpcode 503, errorcode 0"));
  EXPECT_TRUE(WaitLogged("winhttp post error, httpcode 503, errorcode "));
}

// A processor brand that is not UTF-8 cannot be written into the request: nothing is sent.
TEST_F(ClientUpdateTest, ARequestThatCannotBeWrittenIsNotSent) {
  // Leaf 0x80000000 reports 0x80000004 as the highest extended leaf, so the brand leaves count as
  // present. Leaf 0x80000002 then yields sixteen FF bytes, and FF never occurs in UTF-8.
  platform::sysinfo::SetCpuidSource([](int leaf, int) -> std::array<int, 4> {
    if (leaf == static_cast<int>(0x80000002)) return {-1, -1, -1, -1};
    if (leaf == static_cast<int>(0x80000000)) return {static_cast<int>(0x80000004), 0, 0, 0};
    return {0, 0, 0, 0};
  });
  EXPECT_FALSE(RequestClientUpdateInfo().has_value());
  // The source is put back before the checks, and the call above uses EXPECT, which does not
  // return early, so later tests do not inherit the fake processor.
  platform::sysinfo::SetCpuidSource(nullptr);
  EXPECT_EQ(GlobalConfig::Instance().install_error_code, kSerialiseRequestFailed);
  EXPECT_EQ(Requests(), 0u);
  // The JSON library raises type_error.316 when dump meets a string that is not UTF-8.
  EXPECT_TRUE(WaitLogged("post data json dump fail, message: [json.exception.type_error.316]"));
}

}  // namespace
}  // namespace engine_test
