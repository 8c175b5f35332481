#include <windows.h>
#include <winevt.h>

#include <cstdio>

#include "common/feedback/diagnosis.h"
#include "common/file_helper.h"

namespace diagnosis {
namespace {

// Events of the last 72 hours (259,200,000 ms).
constexpr wchar_t kLastThreeDays[] = L"Event[System[TimeCreated[timediff(@SystemTime) <= 259200000]]]";

void ExportChannel(const wchar_t* channel, PackFolder& folder) {
  if (!folder.Writable()) return;
  const std::wstring target = JoinPath(folder.path(), std::wstring(channel) + L".evtx");
  if (!EvtExportLog(nullptr, channel, kLastThreeDays, target.c_str(), EvtExportLogChannelPath)) {
    std::printf("EvtExportLog failed for initial export with %lu.\n", static_cast<unsigned long>(GetLastError()));
    return;
  }
  // An export counts against the pack like any copy; one that does not fit is left out.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  std::uint64_t size = 0;
  if (GetFileAttributesExW(target.c_str(), GetFileExInfoStandard, &data))
    size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  if (size > folder.room) {
    DeleteFileW(target.c_str());
    return;
  }
  folder.room -= size;
}

}  // namespace

void ExportEventLogs(PackFolder& folder) {
  ExportChannel(L"Application", folder);
  ExportChannel(L"System", folder);
}

}  // namespace diagnosis
