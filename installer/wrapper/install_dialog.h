// InstallDialog: what the installer's small modal dialogs (the message box, the feedback dialog)
// share: the card they are shown under and the card of the window that opened them, for their
// exposure (begin when made, end when destroyed) and click events; the support group their
// feedback entries open; creation with the front end's caption and style; the modal loop. A
// dialog is made, run and destroyed on one thread, whose messages its modal loop runs.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "common/data/feedback_group_info.h"
#include "common/events/install_report.h"
#include "dui/dui.h"

class InstallDialog : public DuiLib::WindowImplBase {
 public:
  ~InstallDialog() override;
  InstallDialog(const InstallDialog&) = delete;
  InstallDialog& operator=(const InstallDialog&) = delete;

 protected:
  InstallDialog(std::string card, std::string page);

  // Creates the window under `parent` (the kit loads the skin and runs OnWindowInit); false,
  // logged, when the skin or one of its controls is missing (Bound).
  bool Open(HWND parent);
  // Centres the window and runs the modal loop; the value the dialog closed with.
  UINT RunModal();

  void DispatchNotify(DuiLib::TNotifyUI& msg) override;
  // A "click" of a control, before the kit's notification pump sees it.
  virtual void OnClick(DuiLib::CControlUI* sender) = 0;
  // Whether OnWindowInit found every control the dialog works with.
  virtual bool Bound() const = 0;
  void ReportClick(std::string_view element, install_report::Params params = {});

  FeedbackGroupInfo support_group_ = FeedbackGroupInfo::BuiltIn();

 private:
  const std::string card_;
  const std::string page_;
};
