// TinyMessageBox: the installer's modal message box: a skinned window with a title, a text, up
// to two buttons, a close button and a link to the support group. Each box is shown under a card
// name of its own and names the card of the window that opened it; its exposure and clicks are
// reported under those names. A confirm also tells the store's client library that the install
// is being cancelled. Made, run and destroyed inside ShowModal on the calling thread (the
// window's UI thread, or the main thread during start-up), whose messages its modal loop runs.
#pragma once

#include <windows.h>

#include <string>

#include "common/data/feedback_group_info.h"
#include "wrapper/install_dialog.h"

class TinyMessageBox final : public InstallDialog {
 public:
  static constexpr UINT kConfirmed = 1;
  static constexpr UINT kCancelled = 2;
  static constexpr UINT kClosed = 8;

  // 1 confirm, 2 cancel, 8 close button; 0 when the box could not be shown (its skin is
  // missing), which is logged. An empty confirm or cancel text hides that button.
  static UINT ShowModal(HWND parent, const std::string& card, const std::string& page, const std::wstring& title,
                        const std::wstring& content, const FeedbackGroupInfo& support_group,
                        const std::wstring& confirm_text, const std::wstring& cancel_text);

 protected:
  std::wstring_view ClassName() const override { return L"corvane_install_messagebox"; }
  std::wstring SkinFile() override { return L"corvan_install_messagebox.xml"; }
  void OnWindowInit() override;
  bool Bound() const override;
  void OnClick(DuiLib::CControlUI* sender) override;

 private:
  using InstallDialog::InstallDialog;
  void Confirm();

  DuiLib::CButtonUI* close_btn_ = nullptr;
  DuiLib::CButtonUI* confirm_btn_ = nullptr;
  DuiLib::CButtonUI* cancel_btn_ = nullptr;
  DuiLib::CLabelUI* title_label_ = nullptr;
  DuiLib::CLabelUI* content_label_ = nullptr;
  DuiLib::CButtonUI* feedback_icon_ = nullptr;
  DuiLib::CButtonUI* feedback_label_ = nullptr;
};
