// A described machine for the diagnosis and feedback tests: a fresh root with the product's
// names, machine description patches, host files behind Windows paths, and the root's journal.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fixtures/scratch_root.h"

class FeedbackTest : public fixtures::RootTest {
 protected:
  void SetUp() override;

  static void Describe(const nlohmann::json& patch);
  static std::filesystem::path Host(const std::wstring& windows_path);
  static void Write(const std::filesystem::path& path, const std::string& bytes);
  static std::string Read(const std::filesystem::path& path);
  static std::vector<nlohmann::json> Journal(const char* kind);
  // The installer's log file of this root, as far as it is written.
  static std::string InstallerLog();
};
