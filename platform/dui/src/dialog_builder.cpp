/*
 * Turns layout XML into window settings and a tree of controls. Create loads the text from the
 * skin and hands it to CreateFromText, which parses it, passes the settings of the Window element
 * to the manager and lets TreeBuilder build the first child element that is not a Font. Failures
 * give null, with an error code and a text set. The window settings are applied before the tree is
 * built, so they stay in the manager even when building fails.
 */
#include "dui/dialog_builder.h"

#include <pugixml.hpp>

#include "attributes.h"
#include "dui/button.h"
#include "dui/container.h"
#include "dui/horizontal_layout.h"
#include "dui/edit.h"
#include "dui/label.h"
#include "dui/option.h"
#include "dui/progress.h"
#include "dui/vertical_layout.h"
#include "dui/window_wnd.h"
#include "win32/wide.h"

namespace DuiLib {
namespace {

std::wstring Wide(const char* text) { return platform::Utf8ToWide(text ? text : ""); }

// Gives a new control that the caller owns, or null for a tag not listed here.
CControlUI* MakeControl(std::wstring_view tag) {
  if (tag == L"VerticalLayout") return new CVerticalLayoutUI;
  if (tag == L"HorizontalLayout") return new CHorizontalLayoutUI;
  if (tag == L"Container") return new CContainerUI;
  if (tag == L"Control") return new CControlUI;
  if (tag == L"Label" || tag == L"Text") return new CLabelUI;
  if (tag == L"Button") return new CButtonUI;
  if (tag == L"Option") return new COptionUI;
  if (tag == L"Edit") return new CEditUI;
  if (tag == L"Progress") return new CProgressUI;
  return nullptr;
}

// Builds one tree by recursion over the XML nodes. The callback and the text source are borrowed
// and may be null; the file name is used only in error texts.
class TreeBuilder {
 public:
  TreeBuilder(std::wstring_view file, IDialogBuilderCallback* callback, IQueryControlText* texts)
      : file_(file), callback_(callback), texts_(texts) {}

  // Null (and the reason in LastErrorText) when a tag is unknown.
  CControlUI* Build(const pugi::xml_node& node) {
    const std::wstring tag = Wide(node.name());
    CControlUI* control = MakeControl(tag);
    // Asked only after the built-in tags, so a callback can add tags but not replace one of those.
    if (!control && callback_) control = callback_->CreateControl(tag);
    if (!control) {
      SetLastErrorText(L"unknown control <" + tag + L"> in " + file_);
      return nullptr;
    }
    for (const auto& attribute : node.attributes()) {
      const std::wstring name = Wide(attribute.name());
      const std::wstring value = Wide(attribute.value());
      // The id is exchanged for a text here and never reaches SetAttribute. An empty answer keeps
      // the text the control has. Attributes apply in document order, so of "text" and a resolved
      // "textid" the later one wins.
      if (name == L"textid") {
        if (texts_) {
          std::wstring text = texts_->QueryControlText(value, control->GetClass());
          if (!text.empty()) control->SetText(std::move(text));
        }
        continue;
      }
      // An attribute the control does not take is left out; the layout still builds.
      control->SetAttribute(name, value);
    }
    auto* container = dynamic_cast<CContainerUI*>(control);
    for (const auto& child : node.children()) {
      // Comments and loose text are skipped before the container test, so a Label may hold a
      // comment but not an element.
      if (child.type() != pugi::node_element) continue;
      if (!container) {
        SetLastErrorText(L"<" + tag + L"> cannot hold controls in " + file_);
        delete control;
        return nullptr;
      }
      CControlUI* built = Build(child);
      // The failed child has already deleted its own control and set the error text. This level
      // deletes its control and passes the null up, where each caller does the same.
      if (!built) {
        delete control;
        return nullptr;
      }
      container->Add(built);
    }
    return control;
  }

 private:
  std::wstring file_;
  IDialogBuilderCallback* callback_;
  IQueryControlText* texts_;
};

// A size, maxinfo, caption or roundcorner that does not parse leaves the manager's setting
// untouched. Shadow and layering are set in either case, falling back to size 0, opaque black and
// not layered.
void ReadWindowAttributes(const pugi::xml_node& window, CPaintManagerUI& manager) {
  using namespace attributes;
  if (auto size = ParseSize(Wide(window.attribute("size").value()))) manager.SetInitSize(size->cx, size->cy);
  if (auto size = ParseSize(Wide(window.attribute("maxinfo").value()))) manager.SetMaxInfo(size->cx, size->cy);
  if (auto caption = ParseRect(Wide(window.attribute("caption").value()))) manager.SetCaptionRect(*caption);
  if (auto corner = ParseSize(Wide(window.attribute("roundcorner").value()))) manager.SetRoundCorner(corner->cx, corner->cy);
  const int shadow = ParseInt(Wide(window.attribute("shadowsize").value())).value_or(0);
  const DWORD shadow_color = ParseColor(Wide(window.attribute("shadowcolor").value())).value_or(0xFF000000u);
  manager.SetShadow(shadow, shadow_color);
  manager.SetLayered(ParseBool(Wide(window.attribute("layered").value())).value_or(false));
  // Fonts count only as direct children of Window. One without an id is added under 0, one without
  // a size gets 12.
  for (const auto& font : window.children("Font")) {
    FontInfo face;
    face.family = Wide(font.attribute("name").value());
    face.size = font.attribute("size").as_int(12);
    face.bold = font.attribute("bold").as_bool(false);
    manager.AddFont(font.attribute("id").as_int(0), face, font.attribute("default").as_bool(false));
  }
}

}  // namespace

CControlUI* CDialogBuilder::Create(std::wstring_view skin_file, CPaintManagerUI& manager,
                                   IDialogBuilderCallback* callback, IQueryControlText* texts) {
  std::string bytes;
  if (!CPaintManagerUI::LoadSkinFile(skin_file, bytes)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    SetLastErrorText(L"layout " + std::wstring(skin_file) + L" is not in the skin");
    return nullptr;
  }
  return CreateFromText(bytes, skin_file, manager, callback, texts);
}

CControlUI* CDialogBuilder::CreateFromText(std::string_view xml, std::wstring_view name, CPaintManagerUI& manager,
                                           IDialogBuilderCallback* callback, IQueryControlText* texts) {
  pugi::xml_document document;
  const auto parsed = document.load_buffer(xml.data(), xml.size());
  const pugi::xml_node window = document.child("Window");
  // Both tests are needed: pugixml can keep a partly read tree after a parse error, and
  // well-formed XML may have another root element.
  if (!parsed || !window) {
    SetLastError(ERROR_INVALID_DATA);
    SetLastErrorText(L"layout " + std::wstring(name) + L" is not a window layout: " + Wide(parsed.description()));
    return nullptr;
  }
  ReadWindowAttributes(window, manager);
  // Fonts may stand before the root control. Elements after the first non-Font one are not built.
  pugi::xml_node root;
  for (const auto& child : window.children()) {
    if (child.type() == pugi::node_element && std::string_view(child.name()) != "Font") {
      root = child;
      break;
    }
  }
  if (!root) {
    SetLastError(ERROR_INVALID_DATA);
    SetLastErrorText(L"layout " + std::wstring(name) + L" has no controls");
    return nullptr;
  }
  TreeBuilder builder(name, callback, texts);
  CControlUI* control = builder.Build(root);
  if (!control) SetLastError(ERROR_INVALID_DATA);
  return control;
}

}  // namespace DuiLib
