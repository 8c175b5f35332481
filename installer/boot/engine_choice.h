// Which install engine a run gets, from the state of the store client on this machine: a first
// install, a repair of a partly installed client, or none when there is nothing to install.
// Main thread, after start-up.
#pragma once

enum class EngineKind { kNone, kInstall, kReinstall };

// Logs why when the run gets Install or no engine. `ctrl_flags` is the configuration's control
// word; its bit kCtrlRelateEngine asks for the engine only.
EngineKind ChooseEngine(int ctrl_flags);
