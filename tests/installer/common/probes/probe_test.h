// A described machine for the probe tests: a fresh root, the product's names, machine
// description patches, the graphics peers copied into the client component's folder, and the
// journal entries the peers and stand-ins wrote.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/config/multi_inst.h"
#include "fixtures/scratch_root.h"
#include "win32/journal.h"
#include "win32/system_root.h"
#include "win32/wide.h"

class ProbeTest : public fixtures::RootTest {
 protected:
  void SetUp() override { MultiInst::GetInstance().Init(L"Corvane"); }

  static void Describe(const nlohmann::json& patch) { platform::SystemRoot::Get().PatchMachine(patch); }

  // The client component's version folder (created) as a Windows path.
  static std::wstring ComponentFolder() {
    return MultiInst::GetInstance().GetComponentVersionDir(ComponentType::kStore, true);
  }

  // Copies a built program or library into a Windows folder under `name`.
  static void Place(const std::filesystem::path& built, const std::wstring& folder, const std::wstring& name) {
    const auto target = *platform::HostPath(folder + L"\\" + name);
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(built, target, std::filesystem::copy_options::overwrite_existing);
  }

  static std::filesystem::path Built(const char* relative) { return fixtures::BuildDir() / relative; }

  static std::vector<nlohmann::json> Journal(const char* kind) { return platform::journal::Read(kind); }
};
