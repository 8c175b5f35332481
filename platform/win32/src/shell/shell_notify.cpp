/*
 * Records shell change notifications in the journal instead of passing them to a shell.
 * SHChangeNotify builds one JSON entry from the event, its flags and up to two paths, then hands
 * it over.
 */
#include "win32/shell_notify.h"

#include "win32/code_pages.h"
#include "win32/journal.h"
#include "win32/wide.h"

namespace {

// Matches single events; a mask combining several, such as create and delete together, comes out
// as "other".
const char* EventName(LONG event_id) {
  switch (event_id) {
    case SHCNE_RENAMEITEM: return "rename_item";
    case SHCNE_CREATE: return "create";
    case SHCNE_DELETE: return "delete";
    case SHCNE_MKDIR: return "mkdir";
    case SHCNE_RMDIR: return "rmdir";
    case SHCNE_UPDATEDIR: return "update_dir";
    case SHCNE_UPDATEITEM: return "update_item";
    case SHCNE_ASSOCCHANGED: return "assoc_changed";
    default: return "other";
  }
}

// An item given as a path (an item list has no form to record).
void AddItem(nlohmann::json& entry, const char* key, UINT flags, LPCVOID item) {
  if (!item) return;
  // The mask removes modifiers such as the flush flags, which would otherwise make the comparison
  // fail. An item of another type leaves its key out of the entry.
  if ((flags & SHCNF_TYPE) == SHCNF_PATHW) entry[key] = platform::WideToUtf8(static_cast<const wchar_t*>(item));
  if ((flags & SHCNF_TYPE) == SHCNF_PATHA)
    entry[key] = platform::WideToUtf8(platform::AnsiToWide(static_cast<const char*>(item)));
}

}  // namespace

void SHChangeNotify(LONG event_id, UINT flags, LPCVOID item1, LPCVOID item2) {
  // The number is kept beside the name so that an event called "other" can still be identified.
  nlohmann::json entry = {{"event", event_id}, {"flags", flags}, {"event_name", EventName(event_id)}};
  AddItem(entry, "item1", flags, item1);
  AddItem(entry, "item2", flags, item2);
  platform::journal::Record("shell_change_notify", entry);
}
