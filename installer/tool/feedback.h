// feedback: what the dialogs' feedback entries do: open the support group's invitation link or
// the feedback web page in the user's browser and, when asked, leave a diagnosis pack for the
// support staff. A link is opened only when it is an http(s) URL: it may come from the back end,
// and the shell would start a program for a file path. Runs on the calling dialog's UI thread
// and does not wait for the browser.
#pragma once

#include <string>

namespace feedback {

// Opens `url` (UTF-8); with diagnosis, also starts the diagnosis pack.
void OpenUrl(const std::string& url, bool with_diagnosis);
// Opens the feedback service's page; with diagnosis, also starts the diagnosis pack.
void OpenFeedbackPage(bool with_diagnosis);

}  // namespace feedback
