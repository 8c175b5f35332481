// A described machine for the diagnosis and feedback tests: a fresh root with the product's
// names and its log started, machine description patches, host files behind Windows paths, the root's journal, and
// on request the test back end as the diagnosis upload service.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "backend/test_backend.h"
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
  // Whether `text` reaches the log within a few seconds (its writer runs on its own).
  static bool WaitForLog(const std::string& text);
  // The journal's entries of `kind` once there are `count` of them (helpers run on their own).
  static std::vector<nlohmann::json> WaitForJournal(const char* kind, std::size_t count);

  // Starts the back end and makes it the upload service (both the production and the test one).
  backend::TestBackend& StartBackend();

 private:
  std::unique_ptr<backend::TestBackend> backend_;
};
