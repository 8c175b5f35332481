/*
 * Shared base of the modal dialogs: reports exposure over the object's lifetime, creates the
 * window and passes clicks on to the derived class.
 */
#include "wrapper/install_dialog.h"

#include "common/base/logger.h"
#include "common/base/text_util.h"
#include "wrapper/display_name.h"

namespace {

// Pop-up, visible, clipping siblings and children, caption, system menu; the edge style.
constexpr DWORD kStyle = 0x96C80000;
constexpr DWORD kExStyle = 0x00000100;

}  // namespace

// The report uses the members because the parameters have been moved from. A dialog that then
// fails to open still reports a begin and an end.
InstallDialog::InstallDialog(std::string card, std::string page) : card_(std::move(card)), page_(std::move(page)) {
  install_report::ReportDialogExposure(true, card_, page_);
}

InstallDialog::~InstallDialog() { install_report::ReportDialogExposure(false, card_, page_); }

bool InstallDialog::Open(HWND parent) {
  // Bound is asked only after Create succeeded, since creation is what looks up the controls.
  if (Create(parent, DisplayName(), kStyle, kExStyle) && Bound()) return true;
  LOG("dialog {} not shown: {}", card_, WideToUtf8(DuiLib::LastErrorText()));
  return false;
}

UINT InstallDialog::RunModal() {
  CenterWindow();
  return CWindowWnd::ShowModal();
}

void InstallDialog::DispatchNotify(DuiLib::TNotifyUI& msg) {
  if (msg.sType == L"click") OnClick(msg.pSender);
  WindowImplBase::DispatchNotify(msg);
}

void InstallDialog::ReportClick(std::string_view element, install_report::Params params) {
  install_report::ReportDialogClick(card_, page_, element, params);
}
