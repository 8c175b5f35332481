/*
 * Runs dxdiag into a file prepared beforehand, reads that file back within a size limit and parses
 * it line by line. The parser is a small state machine: it skips everything up to the display
 * section, opens a card at its name line and completes it at its driver date line. Running and
 * parsing are separate, so the parser works on any report bytes without starting a process. Each
 * failure on the way ends in an empty list.
 */
#include "common/probes/dxdiag_report.h"

#include <windows.h>

#include <optional>

#include "common/base/file_helper.h"
#include "common/config/multi_inst.h"
#include "common/process/process_helper.h"
#include "common/base/text_util.h"

namespace {

// The report's bytes as wide characters, one per byte, split at line feeds with the carriage
// return before each line feed dropped.
std::vector<std::wstring> ReportLines(std::string_view report) {
  std::vector<std::wstring> lines(1);
  for (char byte : report) {
    if (byte == '\n') {
      if (!lines.back().empty() && lines.back().back() == L'\r') lines.back().pop_back();
      lines.emplace_back();
    } else {
      // The cast through unsigned char keeps bytes from 0x80 up from being sign-extended: 0xE9
      // becomes U+00E9, not U+FFE9.
      lines.back().push_back(static_cast<wchar_t>(static_cast<unsigned char>(byte)));
    }
  }
  return lines;
}

// Without a colon, find returns npos and adding 1 wraps to 0, so the whole line is converted. A
// blank after the colon is part of the text passed on.
std::string ValueOf(const std::wstring& line) { return WideToUtf8(std::wstring_view(line).substr(line.find(L':') + 1)); }

// Makes `path` a fresh empty file of this process: whatever is there (also a link another user
// planted, which the elevated dxdiag would otherwise write through) is removed first.
bool PrepareReportFile(const std::wstring& path) {
  // A missing file is the normal case. With any other error the old entry is still there, and the
  // run is given up.
  if (!DeleteFileW(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) return false;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

}  // namespace

std::wstring ModuleNameToFilePrefix() { return ReplaceAll(GetExeFileName(), L".exe", L"_"); }

std::vector<DxdiagCard> ParseDxdiagDisplayDevices(std::string_view report) {
  std::vector<DxdiagCard> cards;
  DxdiagCard card;
  bool section_found = false;
  bool card_open = false;
  for (const auto& line : ReportLines(report)) {
    if (!section_found) {
      section_found = ContainsNoCase(line, L"Display Devices");
      continue;
    }
    if (ContainsNoCase(line, L"Card name:")) {
      card.name = ValueOf(line);
      card_open = true;
    } else if (ContainsNoCase(line, L"Manufacturer:")) {
      if (card_open) card.manufacturer = ValueOf(line);
    } else if (ContainsNoCase(line, L"Driver Version:")) {
      if (card_open) card.driver_version = ValueOf(line);
    } else if (ContainsNoCase(line, L"Driver Date/Size:")) {
      if (!card_open) continue;
      const std::string value = ValueOf(line);
      // The line holds date and size separated by a comma: "1/2/2024 00:00:00, 4096 bytes" keeps
      // the part before the comma. Without a comma the whole value stays.
      card.driver_date = value.substr(0, value.find(','));
      cards.push_back(card);
      // Closing the card makes later manufacturer, version and date lines count for nothing until
      // another name line appears.
      card_open = false;
    } else if (ContainsNoCase(line, L"Sound Devices")) {
      break;
    }
  }
  return cards;
}

std::vector<DxdiagCard> ReadDxdiagDisplayDevices() {
  const std::wstring path = MultiInst::GetTempDir(TempSubDir::kRoot) + L"\\" + ModuleNameToFilePrefix() + L"dxdiag.log";
  wchar_t system[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  // The file is prepared last, right before the run. If dxdiag then writes nothing, the file stays
  // empty and the parser returns no cards.
  if (length == 0 || length >= MAX_PATH || !PrepareReportFile(path)) return {};
  const DWORD result = ShellExecuteRun(std::wstring(system) + L"\\dxdiag.exe", L"/t \"" + path + L"\"", true, L"",
                                       SW_SHOWNORMAL, kSystemProgramTimeoutMs);
  if (result != 0) return {};
  const std::optional<std::string> report = ReadFileBounded(path, kMaxDxdiagReportBytes);
  if (!report) return {};
  return ParseDxdiagDisplayDevices(*report);
}
