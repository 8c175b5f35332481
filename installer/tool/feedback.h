// feedback: what the feedback entries of the dialogs do, and the crash logger. OpenUrl opens the
// support group's link and OpenFeedbackPage the feedback service's page, both in the browser of
// the desktop user (never with the installer's elevated rights); with diagnosis they also start a
// diagnosis run and put its remote key, the channel id and the error summary on the clipboard (as
// the desktop user too). A run builds the diagnosis pack in a private folder of its own and
// uploads it on a worker thread; at most one starts per minute, and shutdown stops and joins the
// runs (DiagnosisRuns) before the services they use go.
//
// The feedback operations run on the calling dialog's UI thread (the last-start value is atomic,
// so other threads may call them too); ExceptionHandler runs on whichever thread crashed.
#pragma once

#include <windows.h>

#include <cstdint>
#include <stop_token>
#include <string>

namespace feedback {

// A diagnosis run's job, owned by its worker thread: the run's folder (made new and private by
// the worker; it keeps the archive) and the archive's name in it.
struct DiagnosisJob {
  std::string remote_key;
  std::wstring folder;
  std::wstring archive_name;
};

// Opens `url` (UTF-8; only an http(s) address is opened); with diagnosis, also starts the
// upload and fills the clipboard.
void OpenUrl(const std::string& url, bool with_diagnosis);
// Opens the feedback service's page; with diagnosis, also starts the upload and fills the
// clipboard first (the page then names the remote key).
void OpenFeedbackPage(bool with_diagnosis);

// Starts a diagnosis run unless one started less than 60 s ago; returns the run's remote key, or
// a key of the same shape for this moment under which nothing is uploaded.
std::string UploadDiagnosis();
// Waits until no diagnosis run is busy, at most `timeout_ms`; true when none is.
bool WaitForDiagnosisRuns(DWORD timeout_ms);
// At shutdown: ends the process's diagnosis runs and joins them (DiagnosisRuns::Stop); true when
// all had ended within `timeout_ms`. No run starts afterwards.
bool StopDiagnosisRuns(DWORD timeout_ms);
// The body of a run's thread: makes the run's folder, builds the pack in it and uploads it;
// a stop requested through `stop` ends it early.
void DiagnosisWorker(const DiagnosisJob& job, std::stop_token stop);

// "code-<error>-d0-<n>-d1-<n>-d2-<n>-d3-<n>" from the run's error code and its four details.
std::string GetErrorSummary();
// "Diagnosis Path: <info>\nChannel Id: <id>\n<summary>" onto the clipboard; failures are dropped.
void CopyDiagnosisInfoToClipboard(const std::string& info, const std::string& summary);
// The feedback page's address; every query value is percent-encoded.
std::string BuildFeedbackUrl(const std::string& device_id, const std::string& source, const std::string& info,
                             const std::string& extra, const std::string& client_version);
// "corvane/diagnosis/<date>/<device id>/<ticks>.7z" for today.
std::string MakeRemoteDiagnosisKey(const std::string& ticks);
// Today's local date, "YYYY/MM/DD".
std::string GetDateText();

// The crash logger: writes "Crash!!!, exception code: <code>, exception address: 0x<address>"
// to the log at once and lets the exception go on (EXCEPTION_CONTINUE_SEARCH). It neither
// allocates nor waits for a lock, since the process may be crashing in the middle of either.
LONG ExceptionHandler(EXCEPTION_POINTERS* exception);

}  // namespace feedback
