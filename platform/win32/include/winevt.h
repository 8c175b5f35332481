// <winevt.h>: exporting an event log channel. The stand-in machine keeps each channel's log where
// Windows keeps it, "<system folder>\winevt\Logs\<channel>.evtx" (a test puts one there); no
// channel has one in a fresh root. EvtExportLog with EvtExportLogChannelPath copies that file to
// the target whatever the query: events are not filtered here. Fails with
// ERROR_EVT_CHANNEL_NOT_FOUND for a channel without a log file and ERROR_FILE_EXISTS when the
// target exists (unless EvtExportLogOverwrite). Only the local session (null) exists.
// Thread-safe.
#pragma once

#include "win32/base.h"

using EVT_HANDLE = HANDLE;

enum EVT_EXPORTLOG_FLAGS : DWORD {
  EvtExportLogChannelPath = 0x1,
  EvtExportLogFilePath = 0x2,
  EvtExportLogTolerateQueryErrors = 0x1000,
  EvtExportLogOverwrite = 0x2000,
};

inline constexpr DWORD ERROR_EVT_CHANNEL_NOT_FOUND = 15007;

BOOL EvtExportLog(EVT_HANDLE session, LPCWSTR path, LPCWSTR query, LPCWSTR target_file_path, DWORD flags);
