// The product's shortcuts to its launcher: one on the user's desktop (named by the client type,
// the name remembered in the registry) and one in the all-users Programs folder of the Start
// menu. Both start the launcher with the store client as the program to start and where the
// start came from. COM must be initialised on the calling thread (the front end's main thread,
// or the engine thread of the switch to normal mode). Free functions.
#pragma once

#include <string>

// One link; empty arguments or icon mean "not set".
struct ShortcutSpec {
  std::wstring target;
  std::wstring link;  // the link's file name, then its full path once a writer placed it
  std::wstring arguments;
  std::wstring description;
  std::wstring icon;
};

using ShortcutWriter = bool (*)(ShortcutSpec& spec);

// Builds the link of the launcher for `from` and hands it to `writer`; the writer's result.
bool CreateShortcut(ShortcutWriter writer, int from);
// The desktop link (from 2); when written, the one-time mark of the desktop link is set.
void CreateDesktopShortcut();
// The writers: the desktop, and the all-users Start-menu programs folder.
bool WriteDesktopLink(ShortcutSpec& spec);
bool WriteProgramsLink(ShortcutSpec& spec);
// Saves the link file through the shell link object; true only when the save gave S_OK.
bool WriteShellLink(const ShortcutSpec& spec);
std::wstring GetDesktopLinkName();
// "LastLnk" under the environment key's "Values" in HKCU.
void SaveLastLinkName(const std::wstring& name);
