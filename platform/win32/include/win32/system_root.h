// The system root: one host folder that holds all machine-wide state of a simulated Windows
// machine (machine description, registry, drives and their files, kernel objects, trusted CAs,
// journal of outside effects). PLATFORM_ROOT names it; a new root is laid out on first use.
// Also the path model: Windows paths are mapped to host paths here and nowhere else.
// Thread-safe; the process-wide instance lives until exit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One drive of the drive table, as the machine description gives it (or its defaults).
struct DriveInfo {
  wchar_t letter = L'C';
  std::string type = "fixed";  // fixed, removable, remote, cdrom, ramdisk
  std::string file_system = "NTFS";
  std::string bus = "sata";  // sata, ata, nvme, scsi, usb, sd, virtual, ...
  int disk_number = 0;
  bool solid_state = true;  // no seek penalty
  bool trim = true;
  int rotation_rate = 7200;  // of a drive that is not solid-state
  bool read_only = false;    // refuses every change
  bool storage_queries_fail = false;  // its disk answers no storage request
  std::string model = "Corvane Virtual Disk";
  std::string serial = "CV0000000001";
  std::wstring volume_label;
  std::uint32_t volume_serial = 0x1234ABCD;
  std::optional<std::uint64_t> free_bytes;   // unset: the host's figure for the folder
  std::optional<std::uint64_t> total_bytes;  // unset: the host's figure for the folder
  std::filesystem::path folder;              // host folder holding the drive's files
};

class SystemRoot final {
 public:
  // The root named by PLATFORM_ROOT (or the default under the user's data folder, which the
  // process then names on standard error), laid out on first use.
  static SystemRoot& Get();

  // Points this process, and every process it starts, at the root in `folder`, laying it out if
  // needed. For tests and tools; the previous instance's state is dropped.
  static void Use(const std::filesystem::path& folder);

  SystemRoot(const SystemRoot&) = delete;
  SystemRoot& operator=(const SystemRoot&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path KernelObjectDir() const { return path_ / "kobj"; }
  std::filesystem::path RegistryFile() const { return path_ / "registry.db"; }
  std::filesystem::path CaBundle() const { return path_ / "ca.pem"; }
  // The CA bundle when the root has one; without it the host's own trusted CAs apply.
  std::optional<std::filesystem::path> TrustedCaFile() const;

  // The machine description (machine.json), as last read. A description that is not JSON or
  // gives a key the wrong type stops the process when it is read: the file and the key go to
  // standard error and the exit code is 78.
  nlohmann::json Machine() const;
  // One top-level entry of it, without copying the rest; nothing when absent.
  std::optional<nlohmann::json> MachineEntry(std::string_view name) const;
  // Rewrites machine.json with `machine` and rereads it (tests describing a machine); throws
  // std::invalid_argument, writing nothing, for a description that would stop a run.
  void SetMachine(const nlohmann::json& machine);
  // Merges `patch` (JSON merge patch) into machine.json.
  void PatchMachine(const nlohmann::json& patch);
  void Reload();

  std::wstring UserName() const;
  std::wstring ComputerName() const;
  bool Elevated() const;

  // A setting of the machine description's "settings" object, or `fallback` when absent.
  std::string Setting(std::string_view name, std::string_view fallback) const;

  std::vector<DriveInfo> Drives() const;
  std::optional<DriveInfo> Drive(wchar_t letter) const;

  // Windows path of a known folder by name: "Windows", "System", "ProgramFiles",
  // "ProgramFilesX86", "ProgramData", "Users", "Public", "Profile", "RoamingAppData",
  // "LocalAppData", "Temp", "Desktop", "CommonDesktop", "StartMenu", "Programs", "Startup",
  // "CommonStartMenu", "CommonPrograms". Empty for an unknown name.
  std::wstring KnownFolder(std::string_view name) const;

 private:
  explicit SystemRoot(std::filesystem::path path);
  void LayOut();
  void Load();
  // The parsed drive table; the caller holds mutex_.
  const std::vector<DriveInfo>& DrivesLocked() const;

  std::filesystem::path path_;
  mutable std::mutex mutex_;
  nlohmann::json machine_;
  // The drive table of machine_, parsed on first use after each load: every path mapping reads it.
  mutable std::optional<std::vector<DriveInfo>> drives_;
};

// Host path for a Windows path: "C:\x\y" → <drive C folder>/x/y, "\\?\C:\x" likewise, a path
// without a drive stays relative. Components that do not exist with the exact case are matched
// case-insensitively against what is on disk. Empty for a drive that is not in the table.
std::optional<std::filesystem::path> HostPath(std::wstring_view windows_path);
// The same in a given root.
std::optional<std::filesystem::path> MapPath(const SystemRoot& root, std::wstring_view windows_path);

// Windows path for a host path: under a drive's folder it is that drive's path, anything else
// is on drive Z: (the host's "/").
std::wstring WindowsPath(const std::filesystem::path& host_path);

}  // namespace platform
