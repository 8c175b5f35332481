// GraphicInfoDetector: the process-wide graphics facts (OpenGL vendor, renderer and version as
// the product's assistant measured them, the vendor class, the driver of the matching card and
// a second card from the dxdiag report). The facts live in the registry ("Env\GraphicInfo\..."
// in HKCU and HKLM), so each process starts with what earlier ones stored; a refresh runs the
// assistant at most every 15 days, and only a store-client process reads dxdiag for the second
// card. One instance per process (GetInstance), destroyed at exit. The facts lock guards every
// field: readers take a copy with GetFacts. The refresh runs on the caller's thread; the
// second-card collection on the detector's own task, which shutdown stops and joins
// (StopSecondCardTask) before the registry goes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "common/background_task.h"
#include "common/dxdiag_report.h"

// The stored facts; texts are UTF-8.
struct GraphicFacts {
  bool done = false;
  std::int32_t opengl_major = 0;
  std::int32_t opengl_minor = 0;
  std::string opengl_vendor;
  std::string opengl_renderer;
  std::string opengl_version = "0.0.0";
  std::string vendor_class;
  std::string driver_version;
  std::string driver_date;
  std::string second_vendor;
  std::string second_renderer;
  std::string second_driver_version;
  std::string second_driver_date;
  std::int32_t card_count = 0;
};

class GraphicInfoDetector final {
 public:
  static GraphicInfoDetector& GetInstance();

  GraphicInfoDetector(const GraphicInfoDetector&) = delete;
  GraphicInfoDetector& operator=(const GraphicInfoDetector&) = delete;
  ~GraphicInfoDetector();

  // A copy of every field, taken under the facts lock.
  GraphicFacts GetFacts() const;

  // A stop ends the wait for the assistant early.
  void FetchOpenglInfo(std::stop_token stop = {});
  // Runs the refresh and waits until a refresh has finished; returns at once without an assistant.
  void WaitForInfo();
  bool LoadOpenglInfo();
  void LoadDxdiagInfo();
  void SaveDxdiagInfo();
  // 1000 when the assistant stored complete facts, else its exit code or start error.
  std::int32_t CheckOpenglProcess(std::stop_token stop = {});
  bool HasSecondGraphicCardInfo() const;

  // Starts the second-card collection a minute from now, once per process.
  void DelayGetSecondGraphicCardInfo();
  void SecondGraphicCardTask(std::stop_token stop);
  // Stops the second-card collection and waits for its end; none starts afterwards.
  void StopSecondCardTask();
  void CollectSecondGraphicCardInfo();
  void ApplyDxdiagCards(const std::vector<DxdiagCard>& cards);
  void MatchDxdiagCards(const std::vector<DxdiagCard>& cards);

 private:
  GraphicInfoDetector();
  void SetDone();

  mutable std::mutex lock_;
  std::condition_variable done_signal_;
  GraphicFacts facts_;
  bool opengl_complete_ = true;
  BackgroundTask second_card_task_;
  std::once_flag cards_applied_;
};

// "NVIDIA", "AMD", "Intel", "Qualcomm", "Microsoft" or "UNKNOWN" from the OpenGL vendor and
// renderer.
std::string GetGraphicsVendor(const std::string& vendor, const std::string& renderer);

// The assistant "CorvaneAssistant.exe" of the installed client component, or empty.
std::wstring FindAssistantExe();

// The four stores of the "GraphicInfo" keys: `dxdiag` picks the dxdiag key, else the
// assistant's. Reads try HKCU, then HKLM; writes go to both.
std::string ReadGraphicInfoString(const std::wstring& name, bool dxdiag);
std::uint64_t ReadGraphicInfoNumber(const std::wstring& name, bool dxdiag);
void WriteGraphicInfoString(const std::wstring& name, const std::string& value, bool dxdiag);
void WriteGraphicInfoNumber(const std::wstring& name, std::uint64_t value, bool dxdiag);
