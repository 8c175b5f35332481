// FeedbackTipBox: the modal feedback dialog of the installing card: join the support group
// through its invitation link, or go to the feedback web page; a check box (ticked by the skin)
// asks for a diagnosis pack first. Its card is "install_feedback_tip_card"; it names the card of
// the window that opened it. Made, run and destroyed inside ShowModal on the window's UI thread.
#pragma once

#include <windows.h>

#include <string>

#include "common/data/feedback_group_info.h"
#include "wrapper/install_dialog.h"

class FeedbackTipBox final : public InstallDialog {
 public:
  static constexpr UINT kJoinedGroup = 1;
  static constexpr UINT kWentToForum = 2;
  static constexpr UINT kClosed = 8;

  // 1 joined the group, 2 went to the feedback page, 8 closed; 0 when the dialog could not be
  // shown (its skin is missing), which is logged.
  static UINT ShowModal(HWND parent, const std::string& page, const FeedbackGroupInfo& support_group);

 protected:
  std::wstring_view ClassName() const override { return L"corvane_install_feedback_box"; }
  std::wstring SkinFile() override { return L"corvan_install_feedback_box.xml"; }
  void OnWindowInit() override;
  bool Bound() const override;
  void OnClick(DuiLib::CControlUI* sender) override;

 private:
  explicit FeedbackTipBox(std::string page);
  // "setup": whether the diagnosis pack was asked for.
  install_report::Params SetupParam() const;

  DuiLib::CButtonUI* close_btn_ = nullptr;
  DuiLib::CButtonUI* joinzimo_btn_ = nullptr;
  DuiLib::CButtonUI* forum_btn_ = nullptr;
  DuiLib::COptionUI* diagnosis_option_ = nullptr;
  DuiLib::CLabelUI* content_label_ = nullptr;
};
