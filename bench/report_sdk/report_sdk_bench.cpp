// The analytics SDK's cost: one TelvarClient::Report call (parameters, packing, hand-over), and
// events per second through the whole path (store, scheduler, uploads) against the test
// collector on loopback. Baseline: the same frames sent by the bare TCP uploader, one connection
// each, without store or scheduler. Last, one installer event as the installer reports it once
// the reporter reports directly: its common parameters from the configuration, the static report
// parameters and every getter in place, the identifier library answering from the program's
// folder; its baseline is the first, bare Report call of the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "collector/collector.h"
#include "collector/test_keys.h"
#include "common/events/install_report.h"
#include "common/config/multi_inst.h"
#include "common/events/report_params.h"
#include "fixtures/analytics_target.h"
#include "fixtures/scratch_root.h"
#include "report/telvar_client.h"
#include "report/transport/telvar_request.h"
#include "report/transport/telvar_uploader.h"
#include "report/transport/transport_mgr.h"

#include <windows.h>

namespace {

// One root, collector and started SDK for the whole run.
struct Setup {
  Setup() : server(collector::TestKeys().private_pem, {}) {
    fixtures::PointAnalyticsAt(server.Port());
    CreateDirectoryW(L"C:\\bench", nullptr);
    TelvarConfig config;
    config.app_key = "BENCHKEY00000001";
    config.db_dir = "C:\\bench";
    TelvarClient::InitSDK(config);
    TelvarClient::set_common_params({{"channel_id", "1"}, {"version", "1.0.0"}});
  }
  fixtures::ScratchRoot root;
  collector::Collector server;
};

Setup& Shared() {
  static Setup setup;
  return setup;
}

const TelvarClient::Params kParams = {{"stage", "download"}, {"result", "0"}, {"duration", "1234"}};

void BM_ReportCall(benchmark::State& state) {
  Shared();
  const std::size_t before = Shared().server.WaitFor(0, std::chrono::milliseconds(0)).size();
  for (auto _ : state) TelvarClient::Report("bench_event", kParams, Telvar::kPriorityNormal);
  // After the timed loop: the transport works off what was queued before the next benchmark.
  Shared().server.WaitFor(before + state.iterations(), std::chrono::seconds(60));
}
BENCHMARK(BM_ReportCall)->Iterations(200)->Unit(benchmark::kMicrosecond);

void BM_EventsThroughStoreAndUploader(benchmark::State& state) {
  auto& setup = Shared();
  const int batch = 100;
  for (auto _ : state) {
    const std::size_t before = setup.server.WaitFor(0, std::chrono::milliseconds(0)).size();
    for (int i = 0; i < batch; ++i) TelvarClient::Report("bench_event", kParams, Telvar::kPriorityNormal);
    setup.server.WaitFor(before + batch, std::chrono::seconds(60));
  }
  state.counters["events_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * batch), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EventsThroughStoreAndUploader)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InstallerEventWithReportParameters(benchmark::State& state) {
  auto& setup = Shared();
  MultiInst::GetInstance().Init(L"Corvane");
  param::Params statics;
  param::InitStaticParams(statics);
  TelvarClient::set_common_params(statics);
  param::Getters getters;
  param::InitVolatileParams(getters);
  TelvarClient::set_common_param_getters(getters);
  const std::size_t before = setup.server.WaitFor(0, std::chrono::milliseconds(0)).size();
  install_report::ReportStage(1, true, 3, 0);  // the identifier library answers once, before timing
  setup.server.WaitFor(before + 1, std::chrono::seconds(60));
  for (auto _ : state) install_report::ReportStage(1, true, 3, 0);
  setup.server.WaitFor(before + 1 + state.iterations(), std::chrono::seconds(120));
}

void BM_BaselineBareUploads(benchmark::State& state) {
  auto& setup = Shared();
  const auto request = TelvarRequest::Create("bench_event", kParams);
  TcpUploader uploader;
  for (auto _ : state) {
    std::string answer;
    uploader.Upload("127.0.0.1", setup.server.Port(), request->payload, answer);
  }
  state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BaselineBareUploads)->Iterations(300)->Unit(benchmark::kMicrosecond)->UseRealTime();
// Last: it leaves the report parameters in place for the rest of the run.
BENCHMARK(BM_InstallerEventWithReportParameters)->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  TransportMgr::Instance().Stop();
  benchmark::Shutdown();
  return 0;
}
