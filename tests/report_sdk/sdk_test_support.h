// Helpers of the SDK tests: a root whose collector settings point at an in-process test
// collector on 127.0.0.1, and SQL reads of an event store file.
#pragma once

#include <cstdint>
#include <string>

#include "fixtures/scratch_root.h"

namespace sdk_test {

// Points the root's collector settings at 127.0.0.1:`port` with the test key pair.
void PointAtCollector(std::uint16_t port);

// The Windows path of a folder inside the root's drive C, created.
std::string DbFolder(const std::string& name);

// Rows of the store file, -1 when unreadable.
long long CountRows(const std::string& db_path, const std::string& where = "1");

}  // namespace sdk_test
