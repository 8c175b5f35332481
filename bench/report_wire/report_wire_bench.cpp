// Packing one analytics event of 40 parameters (about 1.5 KiB): our codec alone and the whole
// pipeline (codec, gzip, AES, frame), beside nlohmann::json::to_msgpack of the same map and zlib's
// compress2 of the serialised package. Prints the ratios after the table; the codec's target is
// within 2x of msgpack.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "report/request_codec.h"
#include "report/session_key.h"
#include "win32/system_root.h"

namespace {

const RequestCodec::Params& Event() {
  static const RequestCodec::Params params = [] {
    RequestCodec::Params p;
    for (int i = 0; i < 40; ++i) {
      p["param_" + std::to_string(i)] = "value " + std::to_string(i * 7919) + " of the install run";
    }
    p["event_time"] = "1600000000000";
    p["page"] = "popup_install";
    return p;
  }();
  return params;
}

std::string Serialized() {
  RequestPackage package;
  RequestCodec::BuildRequestPackage("APPKEY0123456789", "install_start", Event(), package);
  WireCodec::ByteString bytes;
  RequestCodec::Serialize(package, bytes);
  return std::string(bytes.view());
}

void CodecEncode(benchmark::State& state) {
  for (auto _ : state) {
    RequestPackage package;
    RequestCodec::BuildRequestPackage("APPKEY0123456789", "install_start", Event(), package);
    WireCodec::ByteString bytes;
    RequestCodec::Serialize(package, bytes);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.counters["bytes"] = static_cast<double>(Serialized().size());
}

void MsgpackFromMap(benchmark::State& state) {
  for (auto _ : state) {
    const nlohmann::json object = Event();
    std::vector<std::uint8_t> bytes = nlohmann::json::to_msgpack(object);
    benchmark::DoNotOptimize(bytes.data());
  }
}

void MsgpackOnly(benchmark::State& state) {
  const nlohmann::json object = Event();
  for (auto _ : state) {
    std::vector<std::uint8_t> bytes = nlohmann::json::to_msgpack(object);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.counters["bytes"] = static_cast<double>(nlohmann::json::to_msgpack(object).size());
}

void Compress2(benchmark::State& state) {
  const std::string input = Serialized();
  std::vector<Bytef> output(compressBound(static_cast<uLong>(input.size())));
  for (auto _ : state) {
    uLongf length = static_cast<uLongf>(output.size());
    compress2(output.data(), &length, reinterpret_cast<const Bytef*>(input.data()), static_cast<uLong>(input.size()),
              Z_DEFAULT_COMPRESSION);
    benchmark::DoNotOptimize(output.data());
  }
}

void PackEndToEnd(benchmark::State& state) {
  std::string frame;
  for (auto _ : state) {
    RequestCodec::BuildRequest("APPKEY0123456789", "install_start", Event(), frame);
    benchmark::DoNotOptimize(frame.data());
  }
  state.counters["bytes"] = static_cast<double>(frame.size());
}

BENCHMARK(CodecEncode);
BENCHMARK(MsgpackFromMap);
BENCHMARK(MsgpackOnly);
BENCHMARK(Compress2);
BENCHMARK(PackEndToEnd);

// Keeps each benchmark's smallest CPU time per iteration over its repetitions (the least
// disturbed by other load on the machine) for the ratios.
class RatioReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      const double time = run.GetAdjustedCPUTime();
      auto [it, added] = times.emplace(run.run_name.function_name, time);
      if (!added && time < it->second) it->second = time;
    }
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  // The session key reads its settings from a system root; a scratch one keeps the host clean.
  const auto root = std::filesystem::temp_directory_path() / ("report-wire-bench-" + std::to_string(getpid()));
  platform::SystemRoot::Use(root);
  SessionKey::Get();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& t = reporter.times;
  const auto ratio = [&](const char* a, const char* b) {
    if (t.count(a) && t.count(b) && t[b] > 0) std::printf("  %-14s / %-14s = %.2f\n", a, b, t[a] / t[b]);
  };
  std::printf("ratios (CPU time per event, best repetition):\n");
  ratio("CodecEncode", "MsgpackOnly");
  ratio("CodecEncode", "MsgpackFromMap");
  ratio("PackEndToEnd", "CodecEncode");
  ratio("PackEndToEnd", "Compress2");
  ratio("Compress2", "CodecEncode");
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return 0;
}
