/*
 * Keeps the process's copy of the graphics facts, loaded from the registry and refreshed through
 * an assistant program and the dxdiag report. FetchOpenglInfo decides by a stored time whether the
 * assistant runs again; its results come back through the registry, so the facts are reloaded
 * afterwards and waiters are woken. In a store process a background task also reads the dxdiag
 * cards, matches them to the OpenGL vendor and stores them. lock_ is not recursive: a method
 * holding it must not call another that takes it.
 */
#include "common/graphic_info_detector.h"

#include <windows.h>

#include "common/command_line.h"
#include "common/duration_stamp.h"
#include "common/file_helper.h"
#include "common/multi_inst.h"
#include "common/nvidia_profile.h"
#include "common/process_helper.h"
#include "common/registry_helper.h"
#include "common/text_util.h"

namespace {

constexpr wchar_t kAssistantName[] = L"CorvaneAssistant.exe";
constexpr std::uint64_t kCheckIntervalMs = 1'296'000'000;  // 15 days
// The assistant's exit code for success is 1000, so the 0 that exit codes start with here never
// passes for success.
constexpr std::int32_t kAssistantSucceeded = 1000;
// The 100 ns steps between 1601, where FILETIME starts, and 1970.
constexpr std::uint64_t kUnixEpochAsFileTime = 116'444'736'000'000'000ull;
// How long a store process waits before it reads dxdiag for the second card.
constexpr DWORD kSecondCardDelayMs = 60000;

std::wstring GraphicInfoKey(bool dxdiag) {
  return MultiInst::GetInstance().GetEnvKey() + L"\\GraphicInfo\\" + (dxdiag ? L"dxdiag.exe" : kAssistantName);
}

// Milliseconds since 1970. One millisecond is 10,000 steps, so a time 20,000 steps after the epoch
// gives 2.
std::uint64_t NowMs() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const std::uint64_t ticks = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return (ticks - kUnixEpochAsFileTime) / 10'000;
}

bool InStoreProcess() { return ContainsNoCase(GetExeFileName(), L"CorvaneStore"); }

}  // namespace

std::string ReadGraphicInfoString(const std::wstring& name, bool dxdiag) {
  const std::wstring key = GraphicInfoKey(dxdiag);
  std::wstring value = registry::ReadString(HKEY_CURRENT_USER, key, name, L"");
  // An empty text counts as missing, so an empty value under HKCU does not hide the one under
  // HKLM.
  if (value.empty()) value = registry::ReadString(HKEY_LOCAL_MACHINE, key, name, L"");
  return WideToUtf8(value);
}

std::uint64_t ReadGraphicInfoNumber(const std::wstring& name, bool dxdiag) {
  const std::wstring key = GraphicInfoKey(dxdiag);
  const std::uint64_t value = registry::ReadQword(HKEY_CURRENT_USER, key, name, 0);
  // 0 means missing here, so a stored 0 under HKCU falls through to HKLM as well.
  return value != 0 ? value : registry::ReadQword(HKEY_LOCAL_MACHINE, key, name, 0);
}

void WriteGraphicInfoString(const std::wstring& name, const std::string& value, bool dxdiag) {
  const std::wstring key = GraphicInfoKey(dxdiag);
  registry::WriteString(HKEY_CURRENT_USER, key, name, Utf8ToWide(value));
  // Writing to HKLM normally needs elevation and the result is not checked; the HKCU copy, which
  // reads try first, serves a process without that right.
  registry::WriteString(HKEY_LOCAL_MACHINE, key, name, Utf8ToWide(value));
}

void WriteGraphicInfoNumber(const std::wstring& name, std::uint64_t value, bool dxdiag) {
  const std::wstring key = GraphicInfoKey(dxdiag);
  registry::WriteQword(HKEY_CURRENT_USER, key, name, value);
  registry::WriteQword(HKEY_LOCAL_MACHINE, key, name, value);
}

std::string GetGraphicsVendor(const std::string& vendor, const std::string& renderer) {
  const std::string text = vendor + " " + renderer;
  // Case matters for these words: ignoring it, "ATI" would be found in "Corporation" and turn
  // "Intel Corporation" into AMD.
  const auto has = [&text](const char* word) { return text.find(word) != std::string::npos; };
  if (has("NVIDIA")) return "NVIDIA";
  if (has("AMD") || has("ATI") || has("Radeon")) return "AMD";
  if (has("Intel")) return "Intel";
  if (has("Qualcomm")) return "Qualcomm";
  if (ContainsNoCase(text, "Microsoft")) return "Microsoft";
  return "UNKNOWN";
}

// Only the installed client component's copy is run: a program of that name beside the
// installer (a download folder) is never started.
std::wstring FindAssistantExe() {
  const std::wstring folder = MultiInst::GetInstance().GetComponentVersionDir(ComponentType::kStore, false);
  if (folder.empty()) return L"";
  const std::wstring path = folder + L"\\" + kAssistantName;
  return FileExists(path) ? path : L"";
}

GraphicInfoDetector& GraphicInfoDetector::GetInstance() {
  static GraphicInfoDetector instance;
  return instance;
}

// Loads what earlier runs stored, so GetFacts has values before any refresh; `done` stays false
// until one finishes.
GraphicInfoDetector::GraphicInfoDetector() {
  LoadOpenglInfo();
  LoadDxdiagInfo();
}

// The task uses cards_applied_, which is declared after it and so destroyed before it; the task
// must have ended before the members go.
GraphicInfoDetector::~GraphicInfoDetector() { StopSecondCardTask(); }

void GraphicInfoDetector::StopSecondCardTask() { second_card_task_.Stop(); }

GraphicFacts GraphicInfoDetector::GetFacts() const {
  std::lock_guard lock(lock_);
  return facts_;
}

bool GraphicInfoDetector::LoadOpenglInfo() {
  std::lock_guard lock(lock_);
  facts_.opengl_vendor = ReadGraphicInfoString(L"OpenglVendor", false);
  facts_.opengl_renderer = ReadGraphicInfoString(L"OpenglRenderer", false);
  facts_.opengl_version = ReadGraphicInfoString(L"OpenglVersion", false);
  facts_.opengl_major = static_cast<std::int32_t>(ReadGraphicInfoNumber(L"OpenglMajorVersion", false));
  facts_.opengl_minor = static_cast<std::int32_t>(ReadGraphicInfoNumber(L"OpenglMinorVersion", false));
  facts_.vendor_class = GetGraphicsVendor(facts_.opengl_vendor, facts_.opengl_renderer);
  opengl_complete_ = !facts_.opengl_vendor.empty() && !facts_.opengl_renderer.empty() &&
                     !facts_.opengl_version.empty() && facts_.opengl_major != 0 && facts_.opengl_minor != 0 &&
                     !facts_.vendor_class.empty();
  return opengl_complete_;
}

void GraphicInfoDetector::LoadDxdiagInfo() {
  std::lock_guard lock(lock_);
  facts_.driver_version = ReadGraphicInfoString(L"OpenglDriverVersion", true);
  facts_.driver_date = ReadGraphicInfoString(L"OpenglDriverPublishDate", true);
  facts_.second_vendor = ReadGraphicInfoString(L"SecondGCVendor", true);
  facts_.second_renderer = ReadGraphicInfoString(L"SecondGCRenderer", true);
  facts_.second_driver_version = ReadGraphicInfoString(L"SecondGCDriverVersion", true);
  facts_.second_driver_date = ReadGraphicInfoString(L"SecondGCDriverPublishDate", true);
  const std::uint64_t count = ReadGraphicInfoNumber(L"GraphicCardCount", true);
  // A missing count reads as 0 and becomes 1, so after loading the count is at least 1.
  facts_.card_count = count > 1 ? static_cast<std::int32_t>(count) : 1;
}

void GraphicInfoDetector::SaveDxdiagInfo() {
  std::lock_guard lock(lock_);
  const std::pair<const wchar_t*, const std::string*> texts[] = {
      {L"OpenglDriverVersion", &facts_.driver_version},   {L"OpenglDriverPublishDate", &facts_.driver_date},
      {L"SecondGCVendor", &facts_.second_vendor},          {L"SecondGCRenderer", &facts_.second_renderer},
      {L"SecondGCDriverVersion", &facts_.second_driver_version},
      {L"SecondGCDriverPublishDate", &facts_.second_driver_date}};
  // Empty texts are skipped so that a report lacking a value does not wipe one stored earlier.
  for (const auto& [name, value] : texts)
    if (!value->empty()) WriteGraphicInfoString(name, *value, true);
  // Written even for a single card: the presence of this value is what HasSecondGraphicCardInfo
  // looks for.
  WriteGraphicInfoNumber(L"GraphicCardCount", static_cast<std::uint64_t>(static_cast<std::int64_t>(facts_.card_count)), true);
}

// Tells whether a card count was ever stored for this user, not whether there is a second card; a
// stored count of 1 also gives true.
bool GraphicInfoDetector::HasSecondGraphicCardInfo() const {
  std::lock_guard lock(lock_);
  return registry::HasQwordValue(GraphicInfoKey(true), L"GraphicCardCount");
}

void GraphicInfoDetector::SetDone() {
  {
    // Set under the lock so that a waiter between its test and its sleep cannot miss the signal.
    std::lock_guard lock(lock_);
    facts_.done = true;
  }
  done_signal_.notify_all();
}

void GraphicInfoDetector::FetchOpenglInfo(std::stop_token stop) {
  if (FindAssistantExe().empty()) {
    SetDone();
    return;
  }
  const DurationStamp stamp(std::wstring(L"FetchOpenglInfo") + kAssistantName);
  const std::uint64_t checked = registry::ReadQword(stamp.hive, stamp.key, stamp.value_name, 0);
  // A missing time reads as 0 and makes the check due. The interval is 15 × 86,400,000 ms; at
  // exactly 15 days the check is not yet due.
  if (checked + kCheckIntervalMs < NowMs()) {
    CheckOpenglProcess(stop);
    // Owned by the detector's task, which shutdown stops and joins.
    if (InStoreProcess()) second_card_task_.Start([this](std::stop_token) { CollectSecondGraphicCardInfo(); });
  } else {
    const GraphicFacts facts = GetFacts();
    // The delayed read is only for a store process that knows its first card, has no second one
    // and finds no stored card count.
    if (!facts.opengl_renderer.empty() && facts.second_renderer.empty() && InStoreProcess() &&
        !HasSecondGraphicCardInfo())
      DelayGetSecondGraphicCardInfo();
  }
  // Also needed when no check was due, since another process may have stored newer facts since
  // this one started.
  LoadOpenglInfo();
  SetDone();
}

void GraphicInfoDetector::WaitForInfo() {
  if (FindAssistantExe().empty()) return;
  // Runs on this thread without a stop token. Each of its normal exits calls SetDone and `done` is
  // not reset, so the wait below then passes at once.
  FetchOpenglInfo();
  std::unique_lock lock(lock_);
  done_signal_.wait(lock, [this] { return facts_.done; });
}

std::int32_t GraphicInfoDetector::CheckOpenglProcess(std::stop_token stop) {
  const std::wstring assistant = FindAssistantExe();
  if (assistant.empty()) return kAssistantSucceeded;
  // Windows looks up the GPU preference by program path when the program starts, so this comes
  // before the launch. Value 2 asks for the high-performance card; otherwise a machine with two
  // cards might have the power-saving one measured.
  registry::WriteString(HKEY_CURRENT_USER, L"Software\\Microsoft\\DirectX\\UserGpuPreferences", assistant,
                        L"GpuPreference=2;");
  SetNvidiaProfile(assistant);
  const std::wstring arguments = BuildCommandLineW({{L"check-opengl-process", PathFileName(GetExePath())}});
  NonElevatedStart start;
  // The token is moved, so from here on only start.stop can be asked about a stop.
  start.stop = std::move(stop);
  DWORD exit_code = 0;
  CreateProcessNonElevated(assistant, arguments, &exit_code, start);
  // The exit code alone is not enough: the reloaded facts must be complete too.
  if (exit_code == kAssistantSucceeded && LoadOpenglInfo()) return kAssistantSucceeded;
  if (start.stop.stop_requested()) return static_cast<std::int32_t>(exit_code);
  // One more try, again with the restricted token: the assistant never runs elevated.
  exit_code = 0;
  const DWORD error = CreateProcessNonElevated(assistant, arguments, &exit_code, start);
  // A start error takes precedence over the exit code. The facts are not reloaded here;
  // FetchOpenglInfo does that after the call.
  return static_cast<std::int32_t>(error != 0 ? error : exit_code);
}

void GraphicInfoDetector::DelayGetSecondGraphicCardInfo() {
  second_card_task_.Start([this](std::stop_token stop) { SecondGraphicCardTask(stop); });
}

void GraphicInfoDetector::SecondGraphicCardTask(std::stop_token stop) {
  // A stop ends the wait and skips the collection; once begun, the collection gets no token and
  // runs to its end.
  if (SleepUnlessStopped(kSecondCardDelayMs, stop)) CollectSecondGraphicCardInfo();
}

void GraphicInfoDetector::CollectSecondGraphicCardInfo() {
  const std::vector<DxdiagCard> cards = ReadDxdiagDisplayDevices();
  // The report is read without the lock, so readers are not held up. With no vendor known there is
  // nothing to match, and the once flag stays unused for a later call.
  if (!GetFacts().opengl_vendor.empty()) ApplyDxdiagCards(cards);
}

void GraphicInfoDetector::ApplyDxdiagCards(const std::vector<DxdiagCard>& cards) {
  // The first list handed in is the only one applied in this process, even if it is empty or
  // matches nothing.
  std::call_once(cards_applied_, [this, cards] { MatchDxdiagCards(cards); });
}

void GraphicInfoDetector::MatchDxdiagCards(const std::vector<DxdiagCard>& cards) {
  if (cards.empty()) return;
  {
    std::lock_guard lock(lock_);
    const char* word = nullptr;
    // The first word found in the OpenGL texts wins and is then looked for in the dxdiag names;
    // with none found, facts and registry stay as they are.
    for (const char* candidate : {"NVIDIA", "AMD", "Intel", "Qualcomm", "Microsoft"}) {
      if (ContainsNoCase(facts_.opengl_vendor, candidate) || ContainsNoCase(facts_.opengl_renderer, candidate)) {
        word = candidate;
        break;
      }
    }
    if (!word) return;
    std::size_t match = 0;
    while (match < cards.size() && !ContainsNoCase(cards[match].name, word) &&
           !ContainsNoCase(cards[match].manufacturer, word))
      ++match;
    // The search stops at cards.size() when no card fits; the driver facts then keep their loaded
    // values.
    if (match < cards.size()) {
      facts_.driver_version = cards[match].driver_version;
      facts_.driver_date = cards[match].driver_date;
    }
    if (cards.size() >= 2) {
      // With the cards Intel, NVIDIA and the word "NVIDIA", match is 1 and the second card is
      // cards[0], the Intel one. With match 0 it is cards[1].
      const DxdiagCard& second = cards[match == 0 ? 1 : 0];
      facts_.second_vendor = second.manufacturer;
      facts_.second_renderer = second.name;
      facts_.second_driver_version = second.driver_version;
      facts_.second_driver_date = second.driver_date;
      facts_.card_count = 2;
    }
  }
  // SaveDxdiagInfo takes lock_ itself, so the block above must have released it or this would
  // deadlock.
  SaveDxdiagInfo();
}
