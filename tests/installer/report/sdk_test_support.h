// Helpers of the SDK tests: a root whose collector settings point at an in-process test
// collector on 127.0.0.1, and SQL reads of an event store file.
#pragma once

#include <cstdint>
#include <string>

#include "fixtures/scratch_root.h"

namespace sdk_test {

// The Windows path of a folder inside the root's drive C, created.
std::string DbFolder(const std::string& name);

// Rows of the store file, -1 when unreadable.
long long CountRows(const std::string& db_path, const std::string& where = "1");

}  // namespace sdk_test
