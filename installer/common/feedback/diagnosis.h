// diagnosis: the diagnosis pack that a user sends to support, and its upload. CollectDiagnosis
// builds the pack in a run folder that only administrators can change (the caller makes it so
// and holds it): a work folder of its own in it (the archive's name followed by ".parts") gets a
// fresh "diagnosis.log", the Windows event logs and tagged copies of the product's log files, its
// files are packed into the 7z archive beside it through the 7-Zip kit, and the work folder is
// removed. Copies take regular files only and never go through a link; a log larger than its
// share of the pack keeps only its newest part (its end), and the pack as a whole stays within
// kPackLimitBytes, so an upload cannot grow without limit. Every write first makes sure that
// its folder's path still leads to the folder that was made (PinnedFolder), so a link or folder
// put in its place later gets nothing. The 7-Zip library loaded is never one that anybody but
// administrators can change. Upload sends an archive to the back end under a remote key.
//
// Everything runs on the calling thread (a diagnosis worker, never the UI thread); runs may
// overlap. A stop requested through the stop token ends a run early: nothing more is gathered or
// packed, and an upload under way is aborted. The process-wide state (the previous system-times
// sample) is guarded inside.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "common/feedback/pinned_folder.h"

namespace diagnosis {

// Bytes of copied files a pack may hold in all, and one copied log at most.
inline constexpr std::uint64_t kPackLimitBytes = 96ull << 20;
inline constexpr std::uint64_t kLogLimitBytes = 16ull << 20;
// An extra file is copied only when smaller than this.
inline constexpr std::uint64_t kExtraFileLimitBytes = 0x3200000;

// The work folder, held while the pack is built, and how many bytes of copies it may still take.
struct PackFolder {
  explicit PackFolder(const std::wstring& folder, std::stop_token stop_token = {})
      : pinned(folder), stop(std::move(stop_token)) {}

  const std::wstring& path() const { return pinned.path(); }
  // Whether writing into the folder may go on: the run is not stopping and the folder's path
  // still leads to the folder itself.
  bool Writable() const { return !stop.stop_requested() && pinned.Intact(); }

  PinnedFolder pinned;
  std::stop_token stop;
  std::uint64_t room = kPackLimitBytes;
};

// Where a walk puts its tagged copies.
struct CopyContext {
  PackFolder& folder;
  std::wstring tag;
};

// Writes the pack "<run folder>\<archive_name>"; true when the archive was written. The work
// folder is gone afterwards, unless its path led elsewhere by then (it is not followed).
bool CollectDiagnosis(const PinnedFolder& run_folder, const std::wstring& archive_name,
                      const std::vector<std::wstring>& extra_files, std::stop_token stop = {});

// The work folder of the archive at `archive_path`.
std::wstring WorkFolderOf(const std::wstring& archive_path);

// The display adapters' names (UTF-8), each once, in byte order.
std::vector<std::string> DisplayAdapterNames();

// Writes "diagnosis.log" into the folder (created fresh; lines end with CR LF).
void WriteDiagnosisLog(const PackFolder& folder);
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
// Calls `visit` with each entry of `folder` (path, attributes) in listing order; false when the
// folder cannot be listed or `visit` says stop.
bool ListFolder(const std::wstring& folder, const std::function<bool(const std::wstring&, DWORD)>& visit);
// Whether `name` (UTF-8) is four groups of decimal digits joined by points, wholly.
bool IsVersionDirName(const std::string& name);

// Sends the archive to the back end under `remote_key`; true when the server accepted it.
// False without a request when nothing is at the path. The upload takes at most
// kUploadTimeoutMs, and ends at once when a stop is requested.
inline constexpr long kUploadTimeoutMs = 5 * 60 * 1000;
bool Upload(const std::string& remote_key, const std::wstring& archive_path, std::stop_token stop = {});

}  // namespace diagnosis
