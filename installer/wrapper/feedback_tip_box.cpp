/*
 * Runs the feedback dialog and turns each of its three buttons into a close code, a click report
 * and, for two of them, a page to open. ShowModal creates the window, which binds the controls,
 * then hands over the support group and enters the modal loop, where OnClick does the rest.
 */
#include "wrapper/feedback_tip_box.h"

#include "tool/feedback.h"

namespace {

constexpr UINT kIconResource = 101;

}  // namespace

FeedbackTipBox::FeedbackTipBox(std::string page) : InstallDialog("install_feedback_tip_card", std::move(page)) {}

UINT FeedbackTipBox::ShowModal(HWND parent, const std::string& page, const FeedbackGroupInfo& support_group) {
  FeedbackTipBox box(page);
  // 0 is none of the three close codes, so the caller can tell a dialog that failed to open.
  if (!box.Open(parent)) return 0;
  // Replaces the built-in group before the loop starts, so a click finds the caller's link.
  box.support_group_ = support_group;
  return box.RunModal();
}

void FeedbackTipBox::OnWindowInit() {
  SetIcon(kIconResource);
  close_btn_ = FindControl<DuiLib::CButtonUI>(L"close_btn");
  joinzimo_btn_ = FindControl<DuiLib::CButtonUI>(L"joinzimo_btn");
  forum_btn_ = FindControl<DuiLib::CButtonUI>(L"forum_btn");
  diagnosis_option_ = FindControl<DuiLib::COptionUI>(L"diagnosis_option");
  content_label_ = FindControl<DuiLib::CLabelUI>(L"content_label");
}

// OnClick and SetupParam use diagnosis_option_ without a null test and rely on this check having
// passed.
bool FeedbackTipBox::Bound() const {
  if (close_btn_ && joinzimo_btn_ && forum_btn_ && diagnosis_option_ && content_label_) return true;
  DuiLib::SetLastErrorText(L"a control of the feedback dialog is missing from its layout");
  return false;
}

void FeedbackTipBox::OnClick(DuiLib::CControlUI* sender) {
  if (sender == close_btn_) {
    Close(kClosed);
    ReportClick("close_btn");
  } else if (sender == joinzimo_btn_) {
    Close(kJoinedGroup);
    feedback::OpenUrl(support_group_.group_link, diagnosis_option_->IsSelected());
    ReportClick("joinzimo_btn", SetupParam());
  } else if (sender == forum_btn_) {
    Close(kWentToForum);
    feedback::OpenFeedbackPage(diagnosis_option_->IsSelected());
    ReportClick("forum_btn", SetupParam());
  }
}

install_report::Params FeedbackTipBox::SetupParam() const {
  return {{"setup", diagnosis_option_->IsSelected() ? "enable" : "disable"}};
}
