// The diagnosis runs of a process: each runs on a thread that its owner joins, and a stop ends a
// run whose upload is still unanswered after the stop's wait, before the services it uses go.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <stop_token>
#include <thread>

#include "common/base/file_helper.h"
#include "common/config/multi_inst.h"
#include "feedback_fixture.h"
#include "tool/feedback.h"
#include "tool/feedback_diagnosis_runs.h"
#include "fixtures/wait_until.h"

namespace {

using backend::Scenario;

class DiagnosisRunsTest : public FeedbackTest {};

// At shutdown an upload under way gets the wait to finish; past the wait it is aborted. Either
// way the run has ended and is joined when Stop returns, and no run starts afterwards.
TEST_F(DiagnosisRunsTest, StopWaitsForAnUploadThenAbortsItAndJoinsTheRun) {
  backend::TestBackend& server = StartBackend();
  struct Case {
    int stall_ms;
    DWORD wait_ms;
    bool ended_in_wait;
  };
  int run = 0;
  for (const Case& c : {Case{1000, 120000, true}, Case{10 * 60 * 1000, 0, false}}) {
    SCOPED_TRACE(c.stall_ms);
    backend::Fault answer_late;
    answer_late.stall_ms = c.stall_ms;
    server.SetFault(Scenario::kUploadPath, answer_late);
    server.ClearRequests();
    const std::wstring name = L"CorvaneDiagnosis-" + std::to_wstring(++run);
    const feedback::DiagnosisJob job{"corvane/diagnosis/2026/01/02/device/" + std::to_string(run) + ".7z",
                                     JoinPath(MultiInst::GetTempDir(TempSubDir::kRoot), name), name + L".7z"};
    feedback::DiagnosisRuns runs;
    ASSERT_TRUE(runs.Start([job](std::stop_token stop) { feedback::DiagnosisWorker(job, stop); }));
    // The pack is built and its upload has reached the server, which holds its answer.
    fixtures::WaitUntil([&] { return !server.Requests(Scenario::kUploadPath).empty(); }, std::chrono::minutes(2));
    ASSERT_EQ(server.Requests(Scenario::kUploadPath).size(), 1u);
    EXPECT_FALSE(runs.Wait(0));

    EXPECT_EQ(runs.Stop(c.wait_ms), c.ended_in_wait);

    EXPECT_FALSE(runs.Start([](std::stop_token) {}));  // nothing starts once stopped
    if (c.ended_in_wait) {
      EXPECT_EQ(InstallerLog().find("upload diagnosis fail"), std::string::npos);
    } else {
      EXPECT_TRUE(WaitForLog("upload diagnosis fail, error code [42]"));
    }
  }
}

}  // namespace
