#include "boot/leftover_directory.h"

#include "common/file_helper.h"
#include "common/multi_inst.h"

void RemoveLeftoverDirectory() {
  DeleteDirectoryTree(MultiInst::GetTempDir(TempSubDir::kInstallResources));
}
