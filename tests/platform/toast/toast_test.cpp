// Toasts as the start toast uses them: one set-up, a shortcut in the user's Start-menu programs
// folder (read back by lnkinfo), each toast in the journal; refusals of the set-up.
#include <wintoastlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "fixtures/child_process.h"
#include "fixtures/scratch_root.h"
#include "win32/journal.h"
#include "win32/system_root.h"
#include "win32/wide.h"

namespace {

using WinToastLib::IWinToastHandler;
using WinToastLib::WinToast;
using WinToastLib::WinToastTemplate;

// Sets up the WinToast singleton, shows toasts through it and checks the shortcut on disk, the
// journal entries and the error codes. SetUpKit has to succeed before Show can: without it Show
// returns -1 with NotInitialized. The singleton and this counter outlive a single test, so the
// counter is compared with an earlier reading and not with a fixed number.
std::atomic<int> handlers_freed{0};

// The callbacks do nothing; what the tests observe is the destructor, which tells when the kit
// lets go of a handler.
class Handler final : public IWinToastHandler {
 public:
  ~Handler() override { ++handlers_freed; }
  void toastActivated() const override {}
  void toastActivated(int) const override {}
  void toastDismissed(WinToastDismissalReason) const override {}
  void toastFailed() const override {}
};

// Serves as app name, app user model id and shortcut file name, so its non-ASCII characters pass
// through all three.
const std::wstring kAppName = L"Halvex Kio安装器";

class ToastTest : public fixtures::RootTest {
 protected:
  static std::wstring ShortcutPath() {
    return platform::SystemRoot::Get().KnownFolder("RoamingAppData") + L"\\Microsoft\\Windows\\Start Menu\\Programs\\" +
           kAppName + L".lnk";
  }
  // Both names must be set before initialize, which works from them.
  static bool SetUpKit(WinToast::WinToastError* error = nullptr) {
    WinToast::instance()->setAppName(kAppName);
    WinToast::instance()->setAppUserModelId(kAppName);
    return WinToast::instance()->initialize(error);
  }
  static INT64 Show(const std::wstring& first, const std::wstring& second, WinToast::WinToastError* error = nullptr) {
    WinToastTemplate toast(WinToastTemplate::ImageAndText03);
    toast.setTextField(first, WinToastTemplate::FirstLine);
    toast.setTextField(second, WinToastTemplate::SecondLine);
    toast.setDuration(WinToastTemplate::Long);
    toast.setAudioOption(WinToastTemplate::Default);
    toast.setAudioPath(L"ms-winsoundevent:Notification.Default");
    // The kit takes ownership of the handler, even when it refuses the toast, so nothing here
    // deletes it.
    return WinToast::instance()->showToast(toast, new Handler, error);
  }
};

TEST_F(ToastTest, SetUpMakesTheShortcutOnceAndToastsAreJournaled) {
  ASSERT_TRUE(SetUpKit());
  const auto shortcut = *platform::HostPath(ShortcutPath());
  ASSERT_TRUE(std::filesystem::exists(shortcut));
  // The locale is fixed so that lnkinfo's output does not depend on the machine's settings.
  fixtures::ChildProcess lnkinfo({"/usr/bin/env", "LC_ALL=C.UTF-8", "/usr/bin/lnkinfo", shortcut.string()});
  lnkinfo.CloseInput();
  const std::string info = lnkinfo.ReadToEnd();
  wchar_t program[MAX_PATH];
  GetModuleFileNameW(nullptr, program, MAX_PATH);
  // The shortcut must point at the running program, here the test executable itself.
  EXPECT_NE(info.find(platform::WideToUtf8(program)), std::string::npos) << info;

  // Ids are zero or greater; -1 means failure.
  EXPECT_GE(Show(L"Halvex Kio开始下载", L"second line"), 0);
  EXPECT_GE(Show(L"again", L"and again"), 0);
  ASSERT_TRUE(SetUpKit());  // a later run finds the shortcut
  // Entries come oldest first: the first set-up created the shortcut, the second found it and
  // still succeeded.
  const auto set_ups = platform::journal::Read("toast_initialized");
  ASSERT_EQ(set_ups.size(), 2u);
  EXPECT_TRUE(set_ups[0]["shortcut_created"]);
  EXPECT_FALSE(set_ups[1]["shortcut_created"]);
  const auto toasts = platform::journal::Read("toast_shown");
  ASSERT_EQ(toasts.size(), 2u);
  // The journal holds UTF-8, so the wide strings given to Show are compared in their narrow form.
  EXPECT_EQ(toasts[0]["lines"], nlohmann::json({"Halvex Kio开始下载", "second line"}));
  EXPECT_EQ(toasts[0]["template"], "ImageAndText03");
  EXPECT_EQ(toasts[0]["duration"], "long");
  EXPECT_EQ(toasts[0]["audio_path"], "ms-winsoundevent:Notification.Default");
  EXPECT_EQ(toasts[0]["app_user_model_id"], platform::WideToUtf8(kAppName));
  EXPECT_NE(toasts[0]["id"], toasts[1]["id"]);
}

TEST_F(ToastTest, SetUpRefusals) {
  // Version 6.1 is Windows 7, which has no toasts.
  platform::SystemRoot::Get().PatchMachine({{"windows", {{"major", 6}, {"minor", 1}, {"build", 7601}}}});
  WinToast::WinToastError error = WinToast::NoError;
  // The failed set-up must leave the singleton uninitialized, even if an earlier test in the same
  // process had set it up; the Show below depends on that.
  EXPECT_FALSE(SetUpKit(&error));
  EXPECT_EQ(error, WinToast::SystemNotSupported);
  // Read just before Show, so that exactly one more handler freed can be checked.
  const int freed = handlers_freed;
  EXPECT_EQ(Show(L"a", L"b", &error), -1);
  EXPECT_EQ(error, WinToast::NotInitialized);
  EXPECT_EQ(handlers_freed, freed + 1);  // the kit owned the handler
  EXPECT_TRUE(platform::journal::Read("toast_shown").empty());

  // Puts back a supported version, so that the next refusal comes from the parameters and not from
  // the version check.
  platform::SystemRoot::Get().PatchMachine({{"windows", {{"major", 10}, {"minor", 0}, {"build", 19045}}}});
  WinToast::instance()->setAppName(L"");
  EXPECT_FALSE(WinToast::instance()->initialize(&error));
  EXPECT_EQ(error, WinToast::InvalidParameters);
}

}  // namespace
