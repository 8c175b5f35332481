/*
 * Gathers log files and extra files into the pack's work folder as one flat set of copies. The
 * collectors choose the sources and their tags, CopyLogsWithTag walks a folder or takes a single
 * file, and every copy ends in CopyIntoPack. All copies draw on the one room counter of the
 * PackFolder, so what is collected first is served first. A source that is missing, does not fit
 * or cannot be copied is skipped without a report, and the rest goes on.
 */
#include <windows.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "common/feedback/diagnosis.h"
#include "common/file_helper.h"
#include "common/multi_inst.h"
#include "common/scoped_handle.h"
#include "common/text_util.h"

namespace diagnosis {
namespace {

constexpr DWORD kCopyChunkBytes = 64 * 1024;
// Trees deeper than this are not entered (the product's log folders are a few levels deep).
constexpr int kMaxWalkDepth = 32;

struct TempLog {
  const wchar_t* file;
  const wchar_t* tag;
};

// Some tags stand for several files; their copies stay apart because the file name follows the
// tag, as in "[temp-cef]CEF_Corvane.log".
constexpr std::array<TempLog, 18> kTempLogs = {{
    {L"uninstall.log", L"[temp-uninstall]"},
    {L"launcher.log", L"[temp-launcher]"},
    {L"corvane_install.log", L"[temp-install]"},
    {L"CorvaneStore_dxdiag.log", L"[temp-dxdiag]"},
    {L"PC_KIO_SDK.log", L"[temp-PC_KIO_SDK]"},
    {L"CorvaneVfs.exe.log", L"[temp-vfs]"},
    {L"context_menu_ext.dll.log", L"[temp-win10menu]"},
    {L"PCkioContextMenu.dll.log", L"[temp-win11menu]"},
    {L"silent_process.log", L"[temp-silent_process]"},
    {L"CEF_Corvane.log", L"[temp-cef]"},
    {L"CEF_CorvaneStore.log", L"[temp-cef]"},
    {L"CEF_CorvaneAiAssistant.log", L"[temp-cef]"},
    {L"CorvaneAiAssistant.log", L"[temp-aiassistant]"},
    {L"CorvaneAiAssistant.bak.log", L"[temp-aiassistant]"},
    {L"CorvaneAiDocSeeker.log", L"[temp-aiassistant]"},
    {L"CorvaneAiDocSeeker.bak.log", L"[temp-aiassistant]"},
    {L"knowledgebase.log", L"[temp-knowledgebase]"},
    {L"remote_opengl_server.log", L"[temp-remote_opengl]"},
}};

bool IsFolder(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
bool IsLink(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
bool IsRegularFile(DWORD attributes) {
  // GetFileAttributesW reports failure as a value with all bits set, so it is ruled out before
  // single bits are given a meaning.
  return attributes != INVALID_FILE_ATTRIBUTES && !IsFolder(attributes) && !IsLink(attributes);
}

// The comparison is case-sensitive, so "setup.log" matches and "setup.LOG" does not. The three
// prefixes accept names with any ending.
bool IsLogName(std::string_view name) {
  return name.ends_with(".log") || name.ends_with(".xlog") || name.starts_with("logcatd") ||
         name.starts_with("tombstone") || name.starts_with("context_menu");
}

// Visits every entry below `folder` before what lies inside it, entering folders but never a
// link; the first folder that cannot be listed ends the whole walk.
bool WalkTree(const std::wstring& folder, int depth, const std::function<void(const std::wstring&, DWORD)>& visit) {
  return ListFolder(folder, [&](const std::wstring& entry, DWORD attributes) {
    visit(entry, attributes);
    // Returning true only moves on to the next entry. Callers start at depth 1, so a folder 32
    // levels below the root is still visited but not entered.
    if (!IsFolder(attributes) || IsLink(attributes) || depth >= kMaxWalkDepth) return true;
    // A failed listing comes back as false, which also stops the listing of each parent folder in
    // turn.
    return WalkTree(entry, depth + 1, visit);
  });
}

std::optional<std::uint64_t> RegularFileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) || !IsRegularFile(data.dwFileAttributes))
    return std::nullopt;
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Writes the last `count` bytes of `source` into the new file `target`; false (and no target)
// when that fails.
bool CopyTailBytes(HANDLE source, std::uint64_t size, std::uint64_t count, const std::wstring& target) {
  LARGE_INTEGER start{};
  // Skips the older part: for a log of 20 MiB with 16 MiB to keep, reading starts at 4 MiB. A
  // whole copy has count equal to size and starts at 0.
  start.QuadPart = static_cast<LONGLONG>(size - count);
  if (!SetFilePointerEx(source, start, nullptr, FILE_BEGIN)) return false;
  bool complete = true;
  {
    // CREATE_NEW fails when the name is taken, so an earlier copy is never overwritten. The inner
    // block closes the handle before the delete below, which could not succeed while the file is
    // open without sharing.
    const ScopedHandle out(CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!out.valid()) return false;
    std::vector<char> buffer(kCopyChunkBytes);
    // The count is fixed beforehand, so lines added to a live log during the copy are not taken.
    // The last chunk is the remainder: 150 KiB are read as 64, 64 and 22.
    for (std::uint64_t left = count; left > 0 && complete;) {
      DWORD read = 0;
      const DWORD want = static_cast<DWORD>(left < kCopyChunkBytes ? left : kCopyChunkBytes);
      if (!ReadFile(source, buffer.data(), want, &read, nullptr) || read == 0) break;  // shrank: keep what came
      DWORD written = 0;
      complete = WriteFile(out.get(), buffer.data(), read, &written, nullptr) && written == read;
      left -= read;
    }
  }
  if (!complete) DeleteFileW(target.c_str());
  return complete;
}

// Copies the regular file `source` to the new file `target` in the work folder, never through a
// link: whole when it fits `limit`, else its last `limit` bytes (or nothing when `whole_only`).
// Charges the pack.
void CopyIntoPack(const std::wstring& source, const std::wstring& target, std::uint64_t limit, bool whole_only,
                  PackFolder& folder) {
  if (!folder.Writable()) return;
  // Full sharing lets a log be read while the product still has it open for writing. The reparse
  // flag opens a link itself instead of its target, in case one took the file's place after the
  // caller's check.
  const ScopedHandle in(CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN,
                                    nullptr));
  LARGE_INTEGER size{};
  if (!in.valid() || !GetFileSizeEx(in.get(), &size)) return;
  const std::uint64_t bytes = static_cast<std::uint64_t>(size.QuadPart);
  // With a limit of 16 MiB and 10 MiB of room left, a 20 MiB log is cut to its last 10 MiB; once
  // the room is used up, only empty files still get a copy.
  const std::uint64_t allowed = std::min(limit, folder.room);
  if (bytes > allowed && (whole_only || allowed == 0)) return;
  const std::uint64_t count = std::min(bytes, allowed);
  // Charged only after a successful copy. The count never exceeds the room, so the unsigned
  // subtraction cannot wrap around.
  if (CopyTailBytes(in.get(), bytes, count, target)) folder.room -= count;
}

}  // namespace

bool ListFolder(const std::wstring& folder, const std::function<bool(const std::wstring&, DWORD)>& visit) {
  WIN32_FIND_DATAW data{};
  const HANDLE search = FindFirstFileW(JoinPath(folder, L"*").c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return false;
  bool going = true;
  do {
    const std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    going = visit(JoinPath(folder, data.cFileName), data.dwFileAttributes);
  } while (going && FindNextFileW(search, &data));
  // The error code has to be read before FindClose, which may replace it. Only ERROR_NO_MORE_FILES
  // means that the listing reached its end.
  const bool complete = going && GetLastError() == ERROR_NO_MORE_FILES;
  FindClose(search);
  return complete;
}

void CopyLogFileIfMatches(CopyContext& context, const std::wstring& entry) {
  const std::wstring name = PathFileName(entry);
  if (!IsLogName(WideToUtf8(name)) || !IsRegularFile(GetFileAttributesW(entry.c_str()))) return;
  // The subfolder is not part of the copy's name, so of two files with the same name in different
  // subfolders of one source, only the first visited is kept.
  CopyIntoPack(entry, JoinPath(context.folder.path(), context.tag + name), kLogLimitBytes, false, context.folder);
}

void CopyLogsWithTag(const std::wstring& tag, const std::wstring& source, PackFolder& folder) {
  const DWORD attributes = GetFileAttributesW(source.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || IsLink(attributes)) return;
  CopyContext context{folder, tag};
  if (!IsFolder(attributes)) return CopyLogFileIfMatches(context, source);
  // Folders reach the copy function too and are turned away there, as they are not regular files.
  WalkTree(source, 1, [&](const std::wstring& entry, DWORD) { CopyLogFileIfMatches(context, entry); });
}

void CollectSetupLogs(PackFolder& folder) {
  const std::wstring root = JoinPath(MultiInst::GetInstance().GetDataDir(), L"Component");
  // Looks at folders of every depth, not just the direct children: Component\A\B gives the files
  // of its own logs folder the tag "[setup-B]". Most folders have no logs folder, and
  // CopyLogsWithTag returns at once for those.
  WalkTree(root, 1, [&](const std::wstring& entry, DWORD attributes) {
    if (!IsFolder(attributes) || IsLink(attributes)) return;
    CopyLogsWithTag(L"[setup-" + PathFileName(entry) + L"]", JoinPath(entry, L"logs"), folder);
  });
}

bool IsVersionDirName(const std::string& name) {
  // One pass over the name (it comes from the disk): four runs of ASCII digits joined by points.
  int groups = 0;
  std::size_t digits = 0;
  for (const char c : name) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.' && digits > 0 && groups < 3) {
      ++groups;
      digits = 0;
    } else {
      return false;
    }
  }
  return groups == 3 && digits > 0;
}

void CollectVersionLogs(const std::wstring& root, PackFolder& folder) {
  ListFolder(root, [&](const std::wstring& entry, DWORD attributes) {
    const std::wstring name = PathFileName(entry);
    if (IsFolder(attributes) && !IsLink(attributes) && IsVersionDirName(WideToUtf8(name)))
      CopyLogsWithTag(L"[corvane-" + name + L"]", JoinPath(entry, L"logs"), folder);
    // True whatever happened to this entry, so one folder without usable logs does not end the
    // search.
    return true;
  });
}

void CollectTempLogs(PackFolder& folder) {
  const std::wstring temp = MultiInst::GetTempDir(TempSubDir::kRoot);
  for (const auto& log : kTempLogs) CopyLogsWithTag(log.tag, JoinPath(temp, log.file), folder);
}

void CopyExtraFiles(const std::vector<std::wstring>& files, PackFolder& folder) {
  for (const auto& file : files) {
    const auto size = RegularFileSize(file);
    // The limit is 52428800 bytes (50 MiB), and a file of exactly that size is already left out.
    if (!size || *size >= kExtraFileLimitBytes) continue;
    // The size just measured serves as the limit, so a file that has grown since then is left out,
    // not cut. The same happens when the pack has too little room for the whole file.
    CopyIntoPack(file, JoinPath(folder.path(), PathFileName(file)), *size, true, folder);
  }
}

}  // namespace diagnosis
