// FolderPicker: the dialog behind SHBrowseForFolderW. It lists the drives of the system root, or
// the folders of one folder, a page of rows at a time; a click on a row opens that folder,
// "上一级" goes up, "确定" confirms the folder on show (never the drive list itself), "取消" and
// the close button cancel. Its layout is the kit's own, not the skin's. Made, shown and
// destroyed on the calling thread.
#pragma once

#include <string>
#include <vector>

#include "dui/window_impl_base.h"

namespace DuiLib {

class FolderPicker final : public WindowImplBase {
 public:
  static constexpr int kRows = 10;
  // Longest listing kept for one folder; the rest is not shown.
  static constexpr std::size_t kMaxEntries = 5000;

  explicit FolderPicker(std::wstring title) : title_(std::move(title)) {}

  // The folder on show; empty for the drive list.
  const std::wstring& Folder() const { return folder_; }
  // What the folder on show is called in the list ("Data (D:)", "Games").
  std::wstring FolderDisplayName() const;
  // The folder a row of the page on show opens; empty for an unused row.
  std::wstring RowFolder(int row) const;
  int Page() const { return page_; }
  int PageCount() const;

  // Lists `folder` (empty: the drives) from its first page.
  void Open(std::wstring folder);

 protected:
  std::wstring_view ClassName() const override;
  std::wstring SkinFile() override { return L"folder_picker"; }
  std::string BuiltInLayout() const override;
  void OnWindowInit() override;
  void DispatchNotify(TNotifyUI& msg) override;

 private:
  struct Entry {
    std::wstring label;
    std::wstring folder;
  };
  void ShowPage(int page);

  std::wstring title_;
  std::wstring folder_;
  std::vector<Entry> entries_;
  int page_ = 0;
};

}  // namespace DuiLib
