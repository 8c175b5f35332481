// System and process times from /proc, the user's locale, and the system folder.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "host_facts.h"
#include "win32/process.h"
#include "win32/sysinfo.h"
#include "win32/system_root.h"
#include "win32/wide.h"

namespace {

namespace fs = std::filesystem;

// Null targets are skipped, so callers may leave out the times they do not need.
void Store(LPFILETIME target, std::uint64_t value) {
  if (!target) return;
  target->dwLowDateTime = static_cast<DWORD>(value);
  target->dwHighDateTime = static_cast<DWORD>(value >> 32);
}

// Multiplies before dividing to keep fractions of a second: at 100 ticks per second, 250 ticks
// become 25000000 units, or 2.5 seconds. The rate is asked for once per process.
std::uint64_t TicksTo100ns(std::uint64_t ticks) {
  static const std::uint64_t per_second = static_cast<std::uint64_t>(sysconf(_SC_CLK_TCK));
  return ticks * 10'000'000ull / per_second;
}

// The "btime" line holds the boot moment in seconds since the Unix epoch.
std::optional<std::uint64_t> BootTimeSeconds() {
  std::ifstream in("/proc/stat");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("btime ", 0) == 0) return std::stoull(line.substr(6));
  return std::nullopt;
}

// "ll-CC" from the machine description, else from LANG ("en_US.UTF-8"); "en-US" for C/POSIX.
std::pair<std::wstring, std::wstring> LocaleParts() {
  std::string tag = platform::SystemRoot::Get().Machine().value("locale", "");
  if (tag.empty()) {
    const char* lang = std::getenv("LANG");
    tag = lang && *lang ? lang : "";
    // Drops the encoding and modifier, so "de_DE.UTF-8" becomes "de_DE". A described locale does
    // not pass through here.
    tag = tag.substr(0, tag.find_first_of(".@"));
    if (tag.empty() || tag == "C" || tag == "POSIX") tag = "en_US";
  }
  // Either separator is accepted. A tag without one, such as "en", is all language and leaves the
  // country empty.
  const auto separator = tag.find_first_of("-_");
  const std::wstring language = platform::FoldCase(platform::Utf8ToWide(tag.substr(0, separator)));
  const std::wstring country =
      separator == std::string::npos ? L"" : platform::UpperCase(platform::Utf8ToWide(tag.substr(separator + 1)));
  return {language, country};
}

void ProvideSystemPrograms(const fs::path& system_folder) {
  static std::mutex mutex;
  static std::set<fs::path> provided;
  std::lock_guard lock(mutex);
  // The folder is marked before the work starts, so a link that could not be made is not tried
  // again in this process.
  if (!provided.insert(system_folder).second) return;
  const std::pair<fs::path, fs::path> programs[] = {{CORVANE_WMIC_PROGRAM, system_folder / "wbem" / "WMIC.exe"},
                                                    {CORVANE_DXDIAG_PROGRAM, system_folder / "dxdiag.exe"},
                                                    {CORVANE_RUNDLL32_PROGRAM, system_folder / "rundll32.exe"},
                                                    {CORVANE_CLIP_PROGRAM, system_folder / "clip.exe"}};
  for (const auto& [program, link] : programs) {
    std::error_code ec;
    // symlink_status looks at the link itself, so even a dangling link counts as present and is
    // left alone. A program missing on the host is passed over, and an error with one does not
    // stop the others.
    if (!fs::exists(program, ec) || fs::exists(fs::symlink_status(link, ec))) continue;
    fs::create_directories(link.parent_path(), ec);
    fs::create_symlink(program, link, ec);
  }
}

}  // namespace

BOOL GetSystemTimes(LPFILETIME idle, LPFILETIME kernel, LPFILETIME user) {
  const nlohmann::json described = platform::SystemRoot::Get().Machine().value("system_times", nlohmann::json());
  // The value false makes the call fail on purpose.
  if (described.is_boolean() && !described.get<bool>()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // Three unsigned numbers are idle, kernel and user time, stored as they are in units of 100 ns.
  // A description of another shape is ignored in favour of the host.
  if (described.is_array() && described.size() == 3 && described[0].is_number_unsigned() &&
      described[1].is_number_unsigned() && described[2].is_number_unsigned()) {
    Store(idle, described[0].get<std::uint64_t>());
    Store(kernel, described[1].get<std::uint64_t>());
    Store(user, described[2].get<std::uint64_t>());
    return TRUE;
  }
  std::ifstream in("/proc/stat");
  std::string label;
  std::vector<std::uint64_t> fields;
  // The first line of the file sums all processors and is labelled plain "cpu".
  if (!(in >> label) || label != "cpu") {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  std::string line;
  std::getline(in, line);
  std::istringstream numbers(line);
  for (std::uint64_t value; numbers >> value;) fields.push_back(value);
  // Pads a short line with zeros, which makes the indexes 0 to 6 used below valid.
  fields.resize(std::max<std::size_t>(fields.size(), 7), 0);
  // user nice system idle iowait irq softirq: Windows counts idle inside kernel time.
  const std::uint64_t idle_ticks = fields[3] + fields[4];
  Store(idle, TicksTo100ns(idle_ticks));
  // With user 100, system 50, idle 800 and iowait 50, idle is 850 and kernel 900. A caller
  // computing kernel plus user minus idle then gets the 150 busy ticks.
  Store(kernel, TicksTo100ns(fields[2] + fields[5] + fields[6] + idle_ticks));
  Store(user, TicksTo100ns(fields[0] + fields[1]));
  return TRUE;
}

BOOL GetProcessTimes(HANDLE process, LPFILETIME creation, LPFILETIME exit, LPFILETIME kernel, LPFILETIME user) {
  // The current process is recognised by its handle value first; other handles are resolved to a
  // process id.
  const DWORD pid = process == GetCurrentProcess() ? GetCurrentProcessId() : GetProcessId(process);
  if (pid == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The program name stands in parentheses and may itself contain blanks or parentheses, so only
  // the last closing one reliably ends it.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::istringstream rest(stat.substr(close + 2));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  // Fields counted from the state (field 3 of the file): utime 14, stime 15, starttime 22.
  if (fields.size() < 20) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The index is the field number in the file minus 3: 14 becomes 11, 15 becomes 12 and 22 becomes
  // 19.
  const std::uint64_t user_ticks = std::stoull(fields[11]);
  const std::uint64_t system_ticks = std::stoull(fields[12]);
  const std::uint64_t start_ticks = std::stoull(fields[19]);
  Store(user, TicksTo100ns(user_ticks));
  Store(kernel, TicksTo100ns(system_ticks));
  Store(exit, 0);
  static const std::uint64_t boot_seconds = BootTimeSeconds().value_or(0);  // fixed until the host restarts
  // The start is counted in ticks since boot, so the boot time and the offset between the Windows
  // and Unix epochs are added, all in units of 100 ns.
  Store(creation, platform::kUnixEpochAsFileTime + boot_seconds * 10'000'000ull + TicksTo100ns(start_ticks));
  return TRUE;
}

// Both default locales give the same answer, and only the language and country codes can be asked
// for.
int GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR data, int size) {
  if (locale != LOCALE_USER_DEFAULT && locale != LOCALE_SYSTEM_DEFAULT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const auto [language, country] = LocaleParts();
  std::wstring value;
  if (type == LOCALE_SISO639LANGNAME) value = language;
  else if (type == LOCALE_SISO3166CTRYNAME) value = country;
  else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Reached, for example, when the country is asked for and the locale is just "en".
  if (value.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const int needed = static_cast<int>(value.size()) + 1;
  // Size zero asks for the length needed, terminator included, and permits a null buffer: "en"
  // gives 3. A successful copy returns the same count.
  if (size == 0) return needed;
  if (!data || size < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::copy(value.begin(), value.end(), data);
  data[value.size()] = L'\0';
  return needed;
}

UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) {
  const std::wstring folder = platform::SystemRoot::Get().KnownFolder("System");
  // Done before the buffer is checked, so even a call that merely asks for the length sets up the
  // programs. A folder without a host path is skipped.
  if (const auto host = platform::HostPath(folder)) ProvideSystemPrograms(*host);
  const UINT needed = static_cast<UINT>(folder.size()) + 1;
  // The two results count differently: for a folder of 19 characters, a missing or short buffer
  // gives 20, with the terminator, and success gives 19. A caller can thus detect failure by a
  // result not below its size.
  if (!buffer || size < needed) return needed;
  std::copy(folder.begin(), folder.end(), buffer);
  buffer[folder.size()] = L'\0';
  return needed - 1;
}
