// CControlUI: one element of a window's control tree, the base of every control. Holds what all
// controls share: name, fixed size, padding (space outside the control, left/top/right/bottom),
// float position, visibility, enabled state, background colour and image, text with its colour,
// font, alignment, word wrap and text padding. The tree (and so every control) is owned by the
// window's CPaintManagerUI; callers keep plain pointers. UI thread only.
#pragma once

#include <string>
#include <string_view>

#include <windows.h>

namespace DuiLib {

class CPaintManagerUI;
class Canvas;

enum class HAlign { kLeft, kCenter, kRight };
enum class VAlign { kTop, kCenter, kBottom };

class CControlUI {
 public:
  CControlUI() = default;
  CControlUI(const CControlUI&) = delete;
  CControlUI& operator=(const CControlUI&) = delete;
  virtual ~CControlUI() = default;

  // The layout tag of the control's kind ("Control", "Label", "Button"...).
  virtual std::wstring_view GetClass() const { return L"Control"; }

  const std::wstring& GetName() const { return name_; }
  void SetName(std::wstring name) { name_ = std::move(name); }
  CPaintManagerUI* GetManager() const { return manager_; }
  CControlUI* GetParent() const { return parent_; }
  virtual void SetManager(CPaintManagerUI* manager, CControlUI* parent);

  // Geometry. GetPos is the rectangle the last layout gave the control (window coordinates).
  RECT GetPos() const { return pos_; }
  virtual void SetPos(RECT pos);
  int GetFixedWidth() const { return fixed_width_; }
  int GetFixedHeight() const { return fixed_height_; }
  void SetFixedWidth(int width);
  void SetFixedHeight(int height);
  RECT GetPadding() const { return padding_; }
  void SetPadding(RECT padding);
  bool IsFloat() const { return float_; }
  void SetFloat(bool floating);
  // For a float control: its rectangle relative to the parent's top-left corner.
  RECT GetFloatPos() const { return float_pos_; }
  void SetFloatPos(RECT pos);

  // State.
  bool IsVisible() const { return visible_; }
  // True when the control and all its parents are visible.
  bool IsShown() const;
  virtual void SetVisible(bool visible);
  bool IsEnabled() const { return enabled_; }
  virtual void SetEnabled(bool enabled);

  // Look.
  const std::wstring& GetText() const { return text_; }
  virtual void SetText(std::wstring text);
  const std::wstring& GetBkImage() const { return bk_image_; }
  void SetBkImage(std::wstring image);
  DWORD GetBkColor() const { return bk_color_; }
  void SetBkColor(DWORD argb);
  DWORD GetTextColor() const { return text_color_; }
  void SetTextColor(DWORD argb);
  DWORD GetDisabledTextColor() const { return disabled_text_color_; }
  void SetDisabledTextColor(DWORD argb);
  int GetFont() const { return font_; }
  void SetFont(int index);
  RECT GetTextPadding() const { return text_padding_; }
  void SetTextPadding(RECT padding);
  void SetTextAlign(HAlign horizontal, VAlign vertical);
  HAlign GetHAlign() const { return h_align_; }
  VAlign GetVAlign() const { return v_align_; }
  bool IsWordWrap() const { return word_wrap_; }
  void SetWordWrap(bool wrap);

  // Sets one layout attribute by name; false for a name or value the control does not take.
  virtual bool SetAttribute(std::wstring_view name, std::wstring_view value);

  // Deepest visible control at a window point (itself, a child, or null).
  virtual CControlUI* FindControlAt(POINT point);
  virtual CControlUI* FindControlByName(std::wstring_view name);
  virtual void Paint(Canvas& canvas);

  // Mouse: whether the control takes clicks, and the kit's calls on the control.
  virtual bool IsClickable() const { return false; }
  bool IsHot() const { return hot_; }
  bool IsPushed() const { return pushed_; }
  void SetHot(bool hot);
  void SetPushed(bool pushed);
  // A completed click on an enabled clickable control: sends "click".
  virtual void Activate();

  // Asks the window to repaint / lay out again.
  void Invalidate();
  void NeedUpdate();

 protected:
  void PaintBackground(Canvas& canvas);
  void PaintText(Canvas& canvas, DWORD color);
  DWORD CurrentTextColor() const;

 private:
  std::wstring name_;
  CPaintManagerUI* manager_ = nullptr;
  CControlUI* parent_ = nullptr;
  RECT pos_{0, 0, 0, 0};
  int fixed_width_ = 0;
  int fixed_height_ = 0;
  RECT padding_{0, 0, 0, 0};
  bool float_ = false;
  RECT float_pos_{0, 0, 0, 0};
  bool visible_ = true;
  bool enabled_ = true;
  std::wstring text_;
  std::wstring bk_image_;
  DWORD bk_color_ = 0;
  DWORD text_color_ = 0xFF000000;
  DWORD disabled_text_color_ = 0xFFA9A9A9;
  int font_ = -1;
  RECT text_padding_{0, 0, 0, 0};
  HAlign h_align_ = HAlign::kLeft;
  VAlign v_align_ = VAlign::kCenter;
  bool word_wrap_ = false;
  bool hot_ = false;
  bool pushed_ = false;
};

}  // namespace DuiLib
