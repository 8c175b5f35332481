#include <windows.h>

#include <bit7z/bit7z.hpp>

#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "common/feedback/diagnosis.h"
#include "common/file_helper.h"
#include "common/file_security.h"
#include "common/logger.h"
#include "common/multi_inst.h"
#include "common/text_util.h"

namespace diagnosis {
namespace {

// 7-Zip's library as the installer carries it ("CUSTOM", 103).
constexpr int kSevenZipResourceId = 103;
constexpr wchar_t kSevenZipLibraryName[] = L"7za.dll";

struct TaggedSource {
  const wchar_t* tag;
  std::wstring path;
};

// Removes a file, a link or a folder tree at `path`; errors are ignored.
void RemoveAnything(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  // A link to a folder loses only the link.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    DeleteDirectoryTree(path);
  } else {
    DeleteFileW(path.c_str());
  }
}

// The product's component log folders, in the order they go into the pack.
std::vector<TaggedSource> ComponentLogFolders() {
  const MultiInst& product = MultiInst::GetInstance();
  return {
      {L"[vesk]", JoinPath(product.GetComponentVersionDir(ComponentType::kEngine, true), L"logs")},
      {L"[image]", JoinPath(product.GetComponentVersionDir(ComponentType::kImage, true), L"logs")},
      {L"[pirel]", JoinPath(product.GetAppDir(), L"logs")},
  };
}

// Logs of the companion programs, after the product's temporary-folder logs.
std::vector<TaggedSource> CompanionLogFolders() {
  const MultiInst& product = MultiInst::GetInstance();
  const std::wstring temp = GetTempDirectory();
  return {
      {L"[render]", JoinPath(temp, L"AndroidEmulator")},
      {L"[tesra]", JoinPath(JoinPath(product.GetDataDir(), L"tesra_data"), L"log")},
      {L"[cloud_sdk]", JoinPath(temp, L"gbus_cgsdk")},
      {L"[context_menu]", product.GetUserDataPath(UserDataDir::kContextMenu, true)},
  };
}

// A 7-Zip library to load, and whether it is a copy written for this pack.
struct SevenZipLibrary {
  std::wstring path;
  bool copy = false;
};

// The 7-Zip library to load: the application's own copy when only administrators can change
// it, else a fresh copy of the installer's own written into the run folder. Loading a library
// runs its code with the installer's rights, so one that others can change is never taken (such
// as a copy left in the user's temporary folder); no path when there is none to trust.
SevenZipLibrary FindSevenZipLibrary(const PinnedFolder& run_folder) {
  const std::wstring own =
      JoinPath(MultiInst::GetInstance().GetComponentVersionDir(ComponentType::kStore, true), kSevenZipLibraryName);
  if (FileExists(own) && !IsWritableByOthers(own) && run_folder.Intact()) return {own, false};
  const std::wstring copy = JoinPath(run_folder.path(), kSevenZipLibraryName);
  if (!run_folder.Intact()) return {};
  DeleteFileW(copy.c_str());  // at most the copy of an earlier pack into this run folder
  const DWORD error = ReleaseRC(GetModuleHandleW(nullptr), kSevenZipResourceId, copy, L"CUSTOM");
  if (error != ERROR_SUCCESS) {
    LOG("diagnosis pack: 7-Zip library not written, native code: {}", error);
    return {};
  }
  if (!run_folder.Intact()) return {};
  if (IsWritableByOthers(copy)) {
    LOG("diagnosis pack: 7-Zip library copy not trusted: {}", WideToUtf8(copy));
    DeleteFileW(copy.c_str());
    return {};
  }
  return {copy, true};
}

// The regular files directly in `folder`, in listing order.
std::vector<std::wstring> TopLevelFiles(const std::wstring& folder) {
  std::vector<std::wstring> files;
  ListFolder(folder, [&files](const std::wstring& entry, DWORD attributes) {
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) files.push_back(entry);
    return true;
  });
  return files;
}

// Packs the work folder's files into the archive in the run folder. The library is loaded for
// this alone; a copy written for it is removed again.
bool PackFolderInto(const PackFolder& work, const PinnedFolder& run_folder, const std::wstring& archive_path) {
  if (!work.Writable()) return false;
  const SevenZipLibrary library_file = FindSevenZipLibrary(run_folder);
  if (library_file.path.empty()) return false;
  bool packed = false;
  try {
    const bit7z::Bit7zLibrary library(library_file.path);
    const bit7z::BitCompressor compressor(library, bit7z::BitFormat::SevenZip);
    compressor.compressFiles(TopLevelFiles(work.path()), archive_path);
    packed = true;
  } catch (const bit7z::BitException& error) {
    LOG("diagnosis pack not written: {} ({:#x})", error.what(), static_cast<unsigned long>(error.getErrorCode()));
  }
  if (library_file.copy && run_folder.Intact()) DeleteFileW(library_file.path.c_str());
  return packed;
}

// Fills the work folder; every step writes only while the folder may still be written.
void Gather(PackFolder& work, const std::vector<std::wstring>& extra_files) {
  WriteDiagnosisLog(work);
  ExportEventLogs(work);
  CollectSetupLogs(work);
  CollectVersionLogs(MultiInst::GetInstance().GetComponentDir(ComponentType::kStore, true), work);
  for (const auto& source : ComponentLogFolders()) CopyLogsWithTag(source.tag, source.path, work);
  CollectTempLogs(work);
  for (const auto& source : CompanionLogFolders()) CopyLogsWithTag(source.tag, source.path, work);
  CopyExtraFiles(extra_files, work);
}

}  // namespace

std::wstring WorkFolderOf(const std::wstring& archive_path) { return archive_path + L".parts"; }

bool CollectDiagnosis(const PinnedFolder& run_folder, const std::wstring& archive_name,
                      const std::vector<std::wstring>& extra_files, std::stop_token stop) {
  if (!run_folder.Intact()) {
    LOG("diagnosis pack: run folder {} is not the one made for it", WideToUtf8(run_folder.path()));
    return false;
  }
  const std::wstring archive_path = JoinPath(run_folder.path(), archive_name);
  const std::wstring work_path = WorkFolderOf(archive_path);
  RemoveAnything(archive_path);
  RemoveAnything(work_path);
  if (!CreateDirectoryW(work_path.c_str(), nullptr)) return false;
  bool packed = false;
  bool intact = false;
  {
    PackFolder work(work_path, std::move(stop));
    // The work folder is the one in the run folder only while the run folder is still in place.
    if (run_folder.Intact()) {
      Gather(work, extra_files);
      packed = PackFolderInto(work, run_folder, archive_path);
    }
    intact = work.pinned.Intact();
  }
  // Removed once no longer held (a held folder cannot be removed), and never through a path that
  // leads elsewhere by now.
  if (intact) RemoveAnything(work_path);
  return packed;
}

}  // namespace diagnosis
