// The switch of an installed but incomplete store client back to normal mode: its UI library
// restored from the backup copy, the shortcuts, the ".apk" association, the shell context-menu
// extensions and the uninstall entry made again, the running store client told how to show
// itself and the AI assistant asked once. Free functions and plain records; the engine thread,
// with COM initialised for the shortcut writers.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

// The payload of message 10011 to the store client; a key is written only when present.
struct StoreShowOptions {
  std::optional<bool> show_tray;
  std::optional<bool> show_main_window;

  nlohmann::json ToJson() const;
};

struct NormalModeOptions {
  bool create_desktop_link = false;
  bool create_start_menu_link = false;
  StoreShowOptions show_options;
};

// False only when the store UI library can neither be restored nor made as an empty file.
bool SwitchToNormalMode(const std::wstring& main_version, const NormalModeOptions& options);
// Registers the context-menu extensions for this Windows version; always true.
bool RegisterContextMenu();
// Copies the backup over the store UI library; true when copied.
bool CopyStoreUiDllFromBackup();

namespace store_ui::support {

// The backup copy (three tries, 1 s apart), else an empty placeholder; false when neither.
bool RestoreStoreUiDll();

}  // namespace store_ui::support

// Files of the switch: the backup of the store UI library, the Windows 11 context-menu app, the
// context-menu extension and the AI assistant's context-menu extension (the last three in the
// store client's versioned folder, made when missing).
std::wstring GetStoreUiBackupPath();
std::wstring GetContextMenuAppPath();
std::wstring GetContextMenuExtPath();
std::wstring GetAiAssistantContextMenuPath();
