/*
 * Runs the dialog on three pieces of state: the folder on show, its entries and the current page.
 * Open refills the entries and calls ShowPage, which writes them into the row buttons and enables
 * or disables the others. Clicks come back through DispatchNotify, which calls Open or ShowPage
 * again or closes the dialog. Controls are tied to the code by name alone, so the names in
 * BuiltInLayout must match those looked up here.
 */
#include "folder_picker.h"

#include <algorithm>

#include "dui/headless_driver.h"
#include "win32/find_files.h"
#include "win32/files.h"
#include "win32/volumes.h"

namespace DuiLib {
namespace {

constexpr wchar_t kDrivesLabel[] = L"此电脑";

// A drive root already ends in a backslash: "C:\" and "Games" give "C:\Games", and so do not get a
// second one.
std::wstring Join(const std::wstring& folder, const std::wstring& name) {
  return folder.ends_with(L'\\') ? folder + name : folder + L'\\' + name;
}

// "C:\Games\Steam" → "C:\Games", "C:\Games" → "C:\", "C:\" → "" (the drive list).
std::wstring Parent(const std::wstring& folder) {
  if (folder.size() <= 3) return {};
  const auto cut = folder.find_last_of(L'\\');
  // The backslash at index 2 belongs to the drive root and must stay. In "C:\Games" the cut is 2,
  // so three characters are kept; in "C:\Games\Steam" it is 8 and the backslash goes too.
  if (cut == std::wstring::npos || cut <= 2) return folder.substr(0, 3);
  return folder.substr(0, cut);
}

// Root "D:\" with volume name "Data" gives "Data (D:)". A volume without a name, or one that
// cannot be queried, gets the general label instead.
std::wstring DriveLabel(const std::wstring& root) {
  wchar_t name[MAX_PATH + 1] = {};
  const bool named = GetVolumeInformationW(root.c_str(), name, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0) &&
                     name[0] != L'\0';
  return std::wstring(named ? name : L"本地磁盘") + L" (" + root.substr(0, 2) + L")";
}

// The system returns the roots back to back, each ended by a null, with one more null after the
// last. The first call asks for the size. The loop also checks the buffer size, because the second
// call returns a larger number than fits if drives were added in between.
std::vector<std::wstring> DriveRoots() {
  std::vector<wchar_t> buffer(GetLogicalDriveStringsW(0, nullptr) + 1);
  const DWORD length = GetLogicalDriveStringsW(static_cast<DWORD>(buffer.size()), buffer.data());
  std::vector<std::wstring> roots;
  for (DWORD i = 0; i < length && i < buffer.size() && buffer[i] != L'\0';) {
    std::wstring root(&buffer[i]);
    i += static_cast<DWORD>(root.size()) + 1;
    roots.push_back(std::move(root));
  }
  return roots;
}

// The "." and ".." entries are left out because they would lead back to the same folder or its
// parent; going up is the work of up_btn.
bool IsListedFolder(const WIN32_FIND_DATAW& found) {
  const std::wstring_view name(found.cFileName);
  return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name != L"." && name != L"..";
}

}  // namespace

std::wstring_view FolderPicker::ClassName() const { return kFolderPickerClass; }

std::string FolderPicker::BuiltInLayout() const {
  std::string rows;
  // Ten rows of height 28 fill the 280 of the "rows" block below, so kRows and that height belong
  // together.
  for (int row = 0; row < kRows; ++row) {
    rows += "<Button name=\"row_" + std::to_string(row) +
            "\" height=\"28\" align=\"left\" textpadding=\"10,0,10,0\" textcolor=\"#ff262626\" hottextcolor=\"#ff1677ff\"/>";
  }
  return R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="440,464" caption="0,0,0,40" roundcorner="4,4">
  <Font id="0" name="微软雅黑" size="14" default="true"/>
  <Font id="1" name="微软雅黑" size="12"/>
  <Font id="2" name="微软雅黑" size="16"/>
  <VerticalLayout bkcolor="#fff5f5f5">
    <HorizontalLayout height="40" bkcolor="#ffffffff">
      <Label name="caption_label" padding="16,0,0,0" text="浏览文件夹" textcolor="#ff262626" font="2"/>
      <Button name="close_btn" width="40" height="40" text="×" align="center" textcolor="#ff595959" hottextcolor="#ff1677ff" font="2"/>
    </HorizontalLayout>
    <Label name="title_label" height="20" padding="16,8,16,0" textcolor="#ff262626"/>
    <HorizontalLayout height="28" padding="16,8,16,0">
      <Button name="up_btn" width="64" height="28" text="上一级" align="center" bkcolor="#ffffffff" textcolor="#ff262626" hottextcolor="#ff1677ff"/>
      <Label name="path_label" padding="10,0,0,0" textcolor="#ff595959" font="1"/>
    </HorizontalLayout>
    <VerticalLayout name="rows" height="280" padding="16,8,16,0" bkcolor="#ffffffff">)" +
         rows + R"(</VerticalLayout>
    <HorizontalLayout height="32" padding="16,12,16,0">
      <Button name="prev_btn" width="32" height="32" text="‹" align="center" textcolor="#ff262626" hottextcolor="#ff1677ff" font="2"/>
      <Label name="page_label" width="56" height="32" align="center" textcolor="#ff595959" font="1"/>
      <Button name="next_btn" width="32" height="32" text="›" align="center" textcolor="#ff262626" hottextcolor="#ff1677ff" font="2"/>
      <Control/>
      <Button name="ok_btn" width="80" height="32" text="确定" align="center" bkcolor="#ff1677ff" textcolor="#ffffffff" disabledtextcolor="#ffbfbfbf"/>
      <Button name="cancel_btn" width="80" height="32" padding="8,0,0,0" text="取消" align="center" bkcolor="#ffffffff" textcolor="#ff262626" hottextcolor="#ff1677ff"/>
    </HorizontalLayout>
  </VerticalLayout>
</Window>)";
}

void FolderPicker::OnWindowInit() {
  if (auto* title = FindControl(L"title_label")) {
    title->SetText(title_);
    title->SetVisible(!title_.empty());
  }
  Open({});
}

// "D:\Games" gives "Games", and a drive root gets the same label as in the drive list.
std::wstring FolderPicker::FolderDisplayName() const {
  if (folder_.empty()) return kDrivesLabel;
  if (folder_.size() <= 3) return DriveLabel(folder_);
  return folder_.substr(folder_.find_last_of(L'\\') + 1);
}

std::wstring FolderPicker::RowFolder(int row) const {
  // Row 3 of page 2 is entry 23. A negative row turns into a huge index here, but the range test
  // on the next line rejects it before the index is used.
  const std::size_t index = static_cast<std::size_t>(page_) * kRows + static_cast<std::size_t>(row);
  return row >= 0 && row < kRows && index < entries_.size() ? entries_[index].folder : std::wstring();
}

// Rounds up: 10 entries make one page, 11 make two. An empty list still counts as one page, which
// keeps the upper bound of the clamp in ShowPage at 0 or more.
int FolderPicker::PageCount() const {
  return std::max(1, static_cast<int>((entries_.size() + kRows - 1) / kRows));
}

void FolderPicker::Open(std::wstring folder) {
  folder_ = std::move(folder);
  entries_.clear();
  if (folder_.empty()) {
    for (const auto& root : DriveRoots()) entries_.push_back(Entry{DriveLabel(root), root});
  } else {
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(Join(folder_, L"*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      // FindFirstFileW has already delivered an entry, so the test comes at the end. A folder that
      // cannot be searched simply shows no rows. Entries keep the order the system gives them.
      do {
        if (IsListedFolder(found)) entries_.push_back(Entry{found.cFileName, Join(folder_, found.cFileName)});
      } while (entries_.size() < kMaxEntries && FindNextFileW(search, &found));
      FindClose(search);
    }
  }
  ShowPage(0);
}

// Clamps the page, so callers may pass one step too far either way. With 23 entries, page 2 fills
// rows 0 to 2 and hides the other seven.
void FolderPicker::ShowPage(int page) {
  page_ = std::clamp(page, 0, PageCount() - 1);
  for (int row = 0; row < kRows; ++row) {
    CControlUI* control = FindControl(L"row_" + std::to_wstring(row));
    if (!control) continue;
    const std::size_t index = static_cast<std::size_t>(page_) * kRows + static_cast<std::size_t>(row);
    control->SetText(index < entries_.size() ? entries_[index].label : std::wstring());
    control->SetVisible(index < entries_.size());
  }
  const auto set = [this](std::wstring_view name, auto&& change) {
    if (CControlUI* control = FindControl(name)) change(*control);
  };
  set(L"path_label", [this](CControlUI& c) { c.SetText(folder_.empty() ? kDrivesLabel : folder_); });
  set(L"page_label", [this](CControlUI& c) {
    c.SetText(std::to_wstring(page_ + 1) + L"/" + std::to_wstring(PageCount()));
  });
  set(L"prev_btn", [this](CControlUI& c) { c.SetEnabled(page_ > 0); });
  set(L"next_btn", [this](CControlUI& c) { c.SetEnabled(page_ + 1 < PageCount()); });
  set(L"up_btn", [this](CControlUI& c) { c.SetEnabled(!folder_.empty()); });
  set(L"ok_btn", [this](CControlUI& c) { c.SetEnabled(!folder_.empty()); });
}

void FolderPicker::DispatchNotify(TNotifyUI& msg) {
  if (msg.sType == L"click" && msg.pSender) {
    const std::wstring& name = msg.pSender->GetName();
    if (name == L"close_btn" || name == L"cancel_btn") {
      Close(IDCANCEL);
    } else if (name == L"ok_btn") {
      if (!folder_.empty()) Close(IDOK);
    } else if (name == L"up_btn") {
      Open(Parent(folder_));
    } else if (name == L"prev_btn" || name == L"next_btn") {
      ShowPage(page_ + (name == L"next_btn" ? 1 : -1));
    } else if (name.starts_with(L"row_")) {
      // std::stoi throws when no number follows "row_"; BuiltInLayout writes one for each row. The
      // result is a copy, so it outlives the clearing of the entries in Open.
      const std::wstring folder = RowFolder(std::stoi(name.substr(4)));
      if (!folder.empty()) Open(folder);
    }
  }
  // The base class gets the message too, including clicks handled above.
  WindowImplBase::DispatchNotify(msg);
}

}  // namespace DuiLib
