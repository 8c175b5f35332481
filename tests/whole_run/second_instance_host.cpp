// second_instance_host: the installer process (real start-up, shutdown and exit code, no engine)
// with the window kit's test driver answering its message boxes: each box's texts and buttons
// go to standard output as one JSON line, then its confirm button is clicked. Options are the
// installer's own. Tests run it while they hold the installer's single-instance name.
#include <windows.h>

#include <nlohmann/json.hpp>

#include <cstdio>

#include "boot/installer_process.h"
#include "dui/headless_driver.h"
#include "win32/clock.h"
#include "win32/wide.h"

int main() {
  DuiLib::HeadlessDriver driver;
  // Start-up and shutdown wait on real time; the box needs no timer.
  platform::clock::SetManual(false);
  driver.AnswerModal(L"corvane_install_messagebox", [&driver](HWND box) {
    nlohmann::json line = nlohmann::json::object();
    for (const wchar_t* name : {L"title_label", L"content_label", L"confirm_btn", L"cancel_btn"}) {
      const auto state = driver.Query(box, name);
      if (state) line[platform::WideToUtf8(name)] = {{"text", platform::WideToUtf8(state->text)}, {"shown", state->shown}};
    }
    std::printf("%s\n", line.dump().c_str());
    std::fflush(stdout);
    driver.Click(box, L"confirm_btn");
  });
  const int code = RunInstallerProcess(
      GetModuleHandleW(nullptr), [](EngineKind, std::weak_ptr<IInstallNotify>) -> std::unique_ptr<InstallImpl> { return nullptr; });
  ExitProcess(static_cast<UINT>(code));
}
