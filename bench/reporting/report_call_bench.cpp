// One report on the caller's thread, as the installer makes it once the reporter reports
// directly: an installer event (its common parameters from the configuration) through the SDK
// with the static parameters and every getter of the report parameters in place. Baseline: the
// same SDK call with no parameters or getters, in the same run. Both against the test collector.
#include <benchmark/benchmark.h>

#include <windows.h>

#include <chrono>

#include "collector/collector.h"
#include "collector/test_keys.h"
#include "common/install_report.h"
#include "common/multi_inst.h"
#include "common/report_params.h"
#include "fixtures/analytics_target.h"
#include "fixtures/scratch_root.h"
#include "report/telvar_client.h"
#include "report/transport/transport_mgr.h"

namespace {

// One root, collector and started SDK for the whole run.
struct Setup {
  Setup() : server(collector::TestKeys().private_pem, {}) {
    fixtures::PointAnalyticsAt(server.Port());
    MultiInst::GetInstance().Init(L"Corvane");
    TelvarConfig config;
    param::InitTelvarConfig(config);
    TelvarClient::InitSDK(config);
    TelvarClient::set_common_params({});
  }
  // Waits until the transport has sent what the timed loop queued.
  void Drain(std::size_t before, std::size_t added) { server.WaitFor(before + added, std::chrono::seconds(120)); }
  std::size_t Received() { return server.WaitFor(0, std::chrono::milliseconds(0)).size(); }

  fixtures::ScratchRoot root;
  collector::Collector server;
};

Setup& Shared() {
  static Setup setup;
  return setup;
}

const TelvarClient::Params kParams = {{"state", "1"}, {"begin", "1"}, {"type", "3"}, {"duration", "0"}};

void BM_BaselineBareSdkReport(benchmark::State& state) {
  Setup& setup = Shared();
  TelvarClient::set_common_param_getters({});
  const std::size_t before = setup.Received();
  for (auto _ : state) TelvarClient::Report("installer_stage", kParams, Telvar::kPriorityNormal);
  setup.Drain(before, state.iterations());
}
BENCHMARK(BM_BaselineBareSdkReport)->Iterations(200)->Unit(benchmark::kMicrosecond);

void BM_InstallerEventWithReportParameters(benchmark::State& state) {
  Setup& setup = Shared();
  param::Params statics;
  param::InitStaticParams(statics);
  TelvarClient::set_common_params(statics);
  param::Getters getters;
  param::InitVolatileParams(getters);
  TelvarClient::set_common_param_getters(getters);
  install_report::ReportStage(1, true, 3, 0);  // the identifier library answers once, before timing
  setup.Drain(setup.Received(), 1);
  const std::size_t before = setup.Received();
  for (auto _ : state) install_report::ReportStage(1, true, 3, 0);
  setup.Drain(before, state.iterations());
}
BENCHMARK(BM_InstallerEventWithReportParameters)->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  TransportMgr::Instance().Stop();
  benchmark::Shutdown();
  return 0;
}
