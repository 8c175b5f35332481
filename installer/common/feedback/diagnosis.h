// diagnosis: the diagnosis pack that a user sends to support, and its upload. CollectDiagnosis
// fills a work folder of its own (the archive's path followed by ".parts", so that overlapping
// runs never share one) with a fresh "diagnosis.log", the Windows event logs and
// tagged copies of the product's log files, packs the folder's files into the 7z archive through
// the 7-Zip kit and removes the folder. Copies take regular files only and never go through a
// link; a log larger than its share of the pack keeps only its newest part (its end), and the
// pack as a whole stays within kPackLimitBytes, so an upload cannot grow without limit. Upload
// sends an archive to the back end under a remote key.
//
// Everything runs on the calling thread (the detached diagnosis worker, never the UI thread);
// runs may overlap. The process-wide state (the previous system-times sample, the compiled
// version-name expression) is guarded inside.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace diagnosis {

// Bytes of copied files a pack may hold in all, and one copied log at most.
inline constexpr std::uint64_t kPackLimitBytes = 96ull << 20;
inline constexpr std::uint64_t kLogLimitBytes = 16ull << 20;
// An extra file is copied only when smaller than this.
inline constexpr std::uint64_t kExtraFileLimitBytes = 0x3200000;

// The work folder and how many bytes of copies it may still take.
struct PackFolder {
  std::wstring path;
  std::uint64_t room = kPackLimitBytes;
};

// Where a walk puts its tagged copies.
struct CopyContext {
  PackFolder& folder;
  std::wstring tag;
};

// True when the archive was written. The work folder is gone afterwards in every case.
bool CollectDiagnosis(const std::wstring& archive_path, const std::vector<std::wstring>& extra_files);

// The work folder of the archive at `archive_path`.
std::wstring WorkFolderOf(const std::wstring& archive_path);

// The display adapters' names (UTF-8), each once, in byte order.
std::vector<std::string> DisplayAdapterNames();

// Writes "diagnosis.log" into `folder` (created fresh; lines end with CR LF).
void WriteDiagnosisLog(const std::wstring& folder);
// Writes "Application.evtx" and "System.evtx" (the last 72 hours) into the folder.
void ExportEventLogs(PackFolder& folder);

// The three walks: setup logs of every component folder of the data folder, logs of every
// version folder under `root`, and the product's logs in its temporary folder.
void CollectSetupLogs(PackFolder& folder);
void CollectVersionLogs(const std::wstring& root, PackFolder& folder);
void CollectTempLogs(PackFolder& folder);

// Copies `source` (a file, or the matching files of a folder tree) as tagged copies.
void CopyLogsWithTag(const std::wstring& tag, const std::wstring& source, PackFolder& folder);
// Copies `entry` as "<tag><name>" when its name is a log's name and it is a regular file (an
// existing copy of that name is left alone).
void CopyLogFileIfMatches(CopyContext& context, const std::wstring& entry);
// Copies each extra file that is a regular file smaller than kExtraFileLimitBytes and fits the
// pack, under its own name.
void CopyExtraFiles(const std::vector<std::wstring>& files, PackFolder& folder);
// Whether `name` (UTF-8) is four groups of decimal digits joined by points, wholly.
bool IsVersionDirName(const std::string& name);

// Sends the archive to the back end under `remote_key`; true when the server accepted it.
// False without a request when nothing is at the path.
bool Upload(const std::string& remote_key, const std::wstring& archive_path);

}  // namespace diagnosis
