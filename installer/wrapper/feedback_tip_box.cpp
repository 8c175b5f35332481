#include "wrapper/feedback_tip_box.h"

#include "common/install_report.h"
#include "common/logger.h"
#include "common/text_util.h"
#include "tool/feedback.h"
#include "wrapper/display_name.h"

namespace {

// As the message box: pop-up, visible, clipping, caption, system menu; the edge style.
constexpr DWORD kStyle = 0x96C80000;
constexpr DWORD kExStyle = 0x00000100;
constexpr UINT kIconResource = 101;

}  // namespace

FeedbackTipBox::FeedbackTipBox(std::string page) : page_(std::move(page)) {}

FeedbackTipBox::~FeedbackTipBox() { install_report::ReportDialogExposure(false, card_, page_); }

UINT FeedbackTipBox::ShowModal(HWND parent, const std::string& page, const FeedbackGroupInfo& support_group) {
  FeedbackTipBox box(page);
  install_report::ReportDialogExposure(true, box.card_, page);
  if (!box.Create(parent, DisplayName(), kStyle, kExStyle) || !box.Bound()) {
    LOG("feedback dialog not shown: {}", WideToUtf8(DuiLib::LastErrorText()));
    return 0;
  }
  box.support_group_ = support_group;
  box.CenterWindow();
  return box.CWindowWnd::ShowModal();
}

void FeedbackTipBox::OnWindowInit() {
  SetIcon(kIconResource);
  close_btn_ = FindControl<DuiLib::CButtonUI>(L"close_btn");
  joinzimo_btn_ = FindControl<DuiLib::CButtonUI>(L"joinzimo_btn");
  forum_btn_ = FindControl<DuiLib::CButtonUI>(L"forum_btn");
  diagnosis_option_ = FindControl<DuiLib::COptionUI>(L"diagnosis_option");
  content_label_ = FindControl<DuiLib::CLabelUI>(L"content_label");
}

bool FeedbackTipBox::Bound() const {
  if (close_btn_ && joinzimo_btn_ && forum_btn_ && diagnosis_option_ && content_label_) return true;
  DuiLib::SetLastErrorText(L"a control of the feedback dialog is missing from its layout");
  return false;
}

void FeedbackTipBox::DispatchNotify(DuiLib::TNotifyUI& msg) {
  if (msg.sType == L"click") OnClick(msg.pSender);
  WindowImplBase::DispatchNotify(msg);
}

void FeedbackTipBox::OnClick(DuiLib::CControlUI* sender) {
  if (sender == close_btn_) {
    Close(kClosed);
    ReportClick("close_btn", false);
  } else if (sender == joinzimo_btn_) {
    Close(kJoinedGroup);
    feedback::OpenUrl(support_group_.group_link, diagnosis_option_->IsSelected());
    ReportClick("joinzimo_btn", true);
  } else if (sender == forum_btn_) {
    Close(kWentToForum);
    feedback::OpenFeedbackPage(diagnosis_option_->IsSelected());
    ReportClick("forum_btn", true);
  }
}

void FeedbackTipBox::ReportClick(std::string_view element, bool with_setup) {
  install_report::Params params;
  if (with_setup) params["setup"] = diagnosis_option_->IsSelected() ? "enable" : "disable";
  install_report::ReportDialogClick(card_, page_, element, params);
}
