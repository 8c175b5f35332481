#include <windows.h>

#include <bit7z/bit7z.hpp>

#include <string>
#include <vector>

#include "common/feedback/diagnosis.h"
#include "common/base/file_helper.h"
#include "common/base/logger.h"
#include "common/config/multi_inst.h"

namespace diagnosis {
namespace {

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

// The 7-Zip library: the application's own copy, else the one the installer wrote.
std::wstring SevenZipLibraryPath() {
  const std::wstring own = JoinPath(MultiInst::GetInstance().GetComponentVersionDir(ComponentType::kStore, true), L"7za.dll");
  if (FileExists(own)) return own;
  return JoinPath(MultiInst::GetTempDir(TempSubDir::kInstallResources), L"7za.dll");
}

// The regular files directly in `folder`, in listing order.
std::vector<std::wstring> TopLevelFiles(const std::wstring& folder) {
  std::vector<std::wstring> files;
  WIN32_FIND_DATAW data{};
  const HANDLE search = FindFirstFileW(JoinPath(folder, L"*").c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return files;
  do {
    if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0)
      files.push_back(JoinPath(folder, data.cFileName));
  } while (FindNextFileW(search, &data));
  FindClose(search);
  return files;
}

bool PackFolderInto(const std::wstring& folder, const std::wstring& archive_path) {
  try {
    const bit7z::Bit7zLibrary library(SevenZipLibraryPath());
    const bit7z::BitCompressor compressor(library, bit7z::BitFormat::SevenZip);
    compressor.compressFiles(TopLevelFiles(folder), archive_path);
    return true;
  } catch (const bit7z::BitException& error) {
    LOG("diagnosis pack not written: {} ({:#x})", error.what(), static_cast<unsigned long>(error.getErrorCode()));
    return false;
  }
}

}  // namespace

std::wstring WorkFolderOf(const std::wstring& archive_path) { return archive_path + L".parts"; }

bool CollectDiagnosis(const std::wstring& archive_path, const std::vector<std::wstring>& extra_files) {
  RemoveAnything(archive_path);
  PackFolder folder;
  folder.path = WorkFolderOf(archive_path);
  RemoveAnything(folder.path);
  EnsureDirectory(folder.path);

  WriteDiagnosisLog(folder.path);
  ExportEventLogs(folder);
  CollectSetupLogs(folder);
  CollectVersionLogs(MultiInst::GetInstance().GetComponentDir(ComponentType::kStore, true), folder);
  for (const auto& source : ComponentLogFolders()) CopyLogsWithTag(source.tag, source.path, folder);
  CollectTempLogs(folder);
  for (const auto& source : CompanionLogFolders()) CopyLogsWithTag(source.tag, source.path, folder);
  CopyExtraFiles(extra_files, folder);

  const bool packed = PackFolderInto(folder.path, archive_path);
  RemoveAnything(folder.path);
  return packed;
}

}  // namespace diagnosis
