// The installer's process-wide start as the engine and self-update tests need it (curl, the
// single-instance name, the log, a request monitor that drops its events), then the HTTPS test
// back end, which the current root's back-end hosts (normal and test) name from then on.
#pragma once

#include <memory>

#include "backend/test_backend.h"

namespace engine_test {

std::unique_ptr<backend::TestBackend> StartInstallerWithBackend();

}  // namespace engine_test
