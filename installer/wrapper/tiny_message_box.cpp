#include "wrapper/tiny_message_box.h"

#include "common/ipc/ipc_manager.h"
#include "global_config.h"
#include "tool/feedback.h"
#include "tool/installer_state.h"

namespace {

constexpr UINT kIconResource = 101;

}  // namespace

UINT TinyMessageBox::ShowModal(HWND parent, const std::string& card, const std::string& page, const std::wstring& title,
                               const std::wstring& content, const FeedbackGroupInfo& support_group,
                               const std::wstring& confirm_text, const std::wstring& cancel_text) {
  TinyMessageBox box(card, page);
  if (!box.Open(parent)) return 0;
  box.title_label_->SetText(title);
  box.content_label_->SetText(content);
  if (confirm_text.empty()) box.confirm_btn_->SetVisible(false);
  else box.confirm_btn_->SetText(confirm_text);
  if (cancel_text.empty()) {
    box.cancel_btn_->SetVisible(false);
    box.confirm_btn_->SetPadding(RECT{196, 0, 0, 0});  // the single button moves to the right
  } else {
    box.cancel_btn_->SetText(cancel_text);
  }
  box.support_group_ = support_group;
  return box.RunModal();
}

void TinyMessageBox::OnWindowInit() {
  SetIcon(kIconResource);
  close_btn_ = FindControl<DuiLib::CButtonUI>(L"close_btn");
  confirm_btn_ = FindControl<DuiLib::CButtonUI>(L"confirm_btn");
  cancel_btn_ = FindControl<DuiLib::CButtonUI>(L"cancel_btn");
  title_label_ = FindControl<DuiLib::CLabelUI>(L"title_label");
  content_label_ = FindControl<DuiLib::CLabelUI>(L"content_label");
  feedback_icon_ = FindControl<DuiLib::CButtonUI>(L"feedback_icon");
  feedback_label_ = FindControl<DuiLib::CButtonUI>(L"feedback_label");
}

bool TinyMessageBox::Bound() const {
  if (close_btn_ && confirm_btn_ && cancel_btn_ && title_label_ && content_label_ && feedback_icon_ && feedback_label_)
    return true;
  DuiLib::SetLastErrorText(L"a control of the message box is missing from its layout");
  return false;
}

void TinyMessageBox::OnClick(DuiLib::CControlUI* sender) {
  // The clicked button is disabled at once: a second click while the box closes is ignored.
  if (sender == close_btn_) {
    Close(kClosed);
    ReportClick("close_btn");
    close_btn_->SetEnabled(false);
  } else if (sender == confirm_btn_) {
    Confirm();
    confirm_btn_->SetEnabled(false);
  } else if (sender == cancel_btn_) {
    Close(kCancelled);
    ReportClick("cancel_btn");
    cancel_btn_->SetEnabled(false);
  } else if (sender == feedback_icon_ || sender == feedback_label_) {
    // The box stays open; the diagnosis pack limits how often it runs.
    feedback::OpenUrl(support_group_.group_link, true);
    ReportClick(sender == feedback_icon_ ? "feedback_icon" : "feedback_label");
  }
}

void TinyMessageBox::Confirm() {
  Close(kConfirmed);
  ReportClick("confirm_btn");
  // Whatever the box asked, a confirm tells the store's client library that the install is being
  // cancelled: once for an elevated receiver (global), once for one that is not (local).
  SendInstallerState("cancel_install", GlobalConfig::Instance().sdk_product, std::nullopt);
}
