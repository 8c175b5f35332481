// The diagnosis runs of a process: each runs on a thread that its owner joins, and a stop ends a
// run whose upload gets no answer, at once, before the services it uses go.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <stop_token>
#include <thread>

#include "common/file_helper.h"
#include "common/multi_inst.h"
#include "feedback_fixture.h"
#include "tool/feedback.h"
#include "tool/feedback_diagnosis_runs.h"

namespace {

using backend::Scenario;

class DiagnosisRunsTest : public FeedbackTest {};

TEST_F(DiagnosisRunsTest, StopAbortsAnUploadWithoutAnswerAndJoinsTheRun) {
  backend::TestBackend& server = StartBackend();
  backend::Fault no_answer;
  no_answer.stall_ms = 10 * 60 * 1000;
  server.SetFault(Scenario::kUploadPath, no_answer);
  const feedback::DiagnosisJob job{"corvane/diagnosis/2026/01/02/device/7.7z",
                                   JoinPath(MultiInst::GetTempDir(TempSubDir::kRoot), L"CorvaneDiagnosis-7"),
                                   L"CorvaneDiagnosis-7.7z"};
  feedback::DiagnosisRuns runs;
  ASSERT_TRUE(runs.Start([job](std::stop_token stop) { feedback::DiagnosisWorker(job, stop); }));
  // The pack is built and its upload has reached the server, which keeps it waiting.
  for (int i = 0; i < 12000 && server.Requests(Scenario::kUploadPath).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(server.Requests(Scenario::kUploadPath).size(), 1u);
  EXPECT_FALSE(runs.Wait(0));

  EXPECT_TRUE(runs.Stop(30000));

  EXPECT_TRUE(WaitForLog("upload diagnosis fail, error code [42]"));
  EXPECT_FALSE(runs.Start([](std::stop_token) {}));  // nothing starts once stopped
}

}  // namespace
