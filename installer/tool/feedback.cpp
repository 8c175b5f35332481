#include "tool/feedback.h"

#include <windows.h>

#include "common/logger.h"
#include "common/process_helper.h"
#include "common/text_util.h"
#include "common/web_url.h"

namespace feedback {
namespace {

// The diagnosis pack and the feedback service's page are not in this build: a request for
// either is logged and nothing is gathered, uploaded or opened for it.
void DiagnosisNotAvailable() { LOG("diagnosis requested, the diagnosis pack is not available in this build"); }

}  // namespace

void OpenUrl(const std::string& url, bool with_diagnosis) {
  if (IsWebUrl(url)) {
    ShellExecuteRun(Utf8ToWide(url), L"", false, L"", SW_SHOWNORMAL, 0);
  } else {
    LOG("link not opened, not an http(s) address");
  }
  if (with_diagnosis) DiagnosisNotAvailable();
}

void OpenFeedbackPage(bool with_diagnosis) {
  LOG("feedback page requested, the feedback page is not available in this build");
  if (with_diagnosis) DiagnosisNotAvailable();
}

}  // namespace feedback
