/*
 * Deletes one fixed temporary folder; a missing folder passes silently.
 */
#include "boot/leftover_directory.h"

#include "common/base/file_helper.h"
#include "common/config/multi_inst.h"

void RemoveLeftoverDirectory() {
  DeleteDirectoryTree(MultiInst::GetTempDir(TempSubDir::kInstallResources));
}
