// The hook a test driver sets to answer modal windows: called on the UI thread inside every
// modal loop, once the window shows, with the window and its class. Thread-safe to set.
#pragma once

#include <functional>
#include <string>

#include "win32/window.h"

namespace DuiLib {

using ModalHook = std::function<void(HWND hwnd, const std::wstring& class_name)>;
void SetModalHook(ModalHook hook);

}  // namespace DuiLib
