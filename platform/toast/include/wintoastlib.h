// The WinToastLib kit: Windows toast notifications for a desktop program. No notification centre
// runs here, so each toast is recorded in the system root's journal as
// {"kind": "toast_shown", "id", "app_name", "app_user_model_id", "template", "lines",
//  "duration", "audio_option", "audio_path", "image_path"}, and each set-up as "toast_initialized".
// Set-up (initialize) needs Windows 8 or later (the machine description's version), an app name
// and an app user model id, and makes sure the user's Start-menu programs folder holds a
// shortcut named after the app, pointing at the running program and carrying the id (it is
// created when missing, left alone when there). The kit keeps the handlers it is given until the
// process ends; clicks and dismissals never happen here. The instance is process-wide and
// thread-safe.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace WinToastLib {

class IWinToastHandler {
 public:
  enum WinToastDismissalReason { UserCanceled = 0, ApplicationHidden = 1, TimedOut = 2 };

  virtual ~IWinToastHandler() = default;
  virtual void toastActivated() const = 0;
  virtual void toastActivated(int actionIndex) const = 0;
  virtual void toastDismissed(WinToastDismissalReason state) const = 0;
  virtual void toastFailed() const = 0;
};

class WinToastTemplate {
 public:
  enum Duration { System, Short, Long };
  enum AudioOption { Default = 0, Silent, Loop };
  enum TextField { FirstLine = 0, SecondLine, ThirdLine };
  enum WinToastTemplateType { ImageAndText01, ImageAndText02, ImageAndText03, ImageAndText04, Text01, Text02, Text03, Text04 };

  explicit WinToastTemplate(WinToastTemplateType type = ImageAndText02);

  void setTextField(const std::wstring& txt, TextField pos);
  void setImagePath(const std::wstring& imgPath);
  void setAudioPath(const std::wstring& audioPath);
  void setAudioOption(AudioOption audioOption);
  void setDuration(Duration duration);

  WinToastTemplateType type() const { return type_; }
  const std::vector<std::wstring>& textFields() const { return text_fields_; }
  const std::wstring& imagePath() const { return image_path_; }
  const std::wstring& audioPath() const { return audio_path_; }
  AudioOption audioOption() const { return audio_option_; }
  Duration duration() const { return duration_; }

 private:
  WinToastTemplateType type_;
  std::vector<std::wstring> text_fields_;
  std::wstring image_path_;
  std::wstring audio_path_;
  AudioOption audio_option_ = Default;
  Duration duration_ = System;
};

class WinToast {
 public:
  enum WinToastError {
    NoError = 0,
    NotInitialized,
    SystemNotSupported,
    ShellLinkNotCreated,
    InvalidAppUserModelID,
    InvalidParameters,
    InvalidHandler,
    NotDisplayed,
    UnknownError
  };

  static WinToast* instance();
  static bool isCompatible();

  void setAppName(const std::wstring& appName);
  void setAppUserModelId(const std::wstring& aumi);
  // Runs the set-up again on each call; false with `error` when it fails.
  bool initialize(WinToastError* error = nullptr);
  bool isInitialized() const;
  // The toast's id, or -1 with `error`. Takes ownership of `handler`, also on failure.
  INT64 showToast(const WinToastTemplate& toast, IWinToastHandler* handler, WinToastError* error = nullptr);

 private:
  WinToast() = default;

  mutable std::mutex mutex_;
  std::wstring app_name_;
  std::wstring aumi_;
  bool initialized_ = false;
  INT64 next_id_ = 0;
  std::map<INT64, std::unique_ptr<IWinToastHandler>> handlers_;
};

}  // namespace WinToastLib
