#include "tool/auto_continue_install.h"

#include <windows.h>

#include "common/file_helper.h"
#include "common/logger.h"
#include "common/multi_inst.h"
#include "common/scoped_handle.h"
#include "common/strict_json.h"

namespace {

using nlohmann::json;

// A task file is a few kilobytes; anything far larger is not one.
constexpr LONGLONG kMaxTaskFileSize = 16 * 1024 * 1024;

std::optional<std::string> ReadWholeFile(const std::wstring& path) {
  ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size{};
  if (!file.valid() || !GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 || size.QuadPart > kMaxTaskFileSize)
    return std::nullopt;
  std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
  DWORD read = 0;
  if (!bytes.empty() && (!ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) ||
                         read != bytes.size()))
    return std::nullopt;
  return bytes;
}

const json& Member(const json& object, const char* key) {
  if (!object.is_object()) throw json::type_error::create(302, "task must be an object", &object);
  return object.at(key);
}

}  // namespace

json ContinueInstallTask::ToJson() const {
  return json{{"count", count}, {"display_name", display_name}, {"installer_param", installer_param},
              {"timestamp", timestamp}};
}

ContinueInstallTask ContinueInstallTask::FromJson(const json& object) {
  ContinueInstallTask task;
  task.count = strict_json::ReadInt(Member(object, "count"), strict_json::Bool::kAsNumber);
  task.installer_param = strict_json::ReadString(Member(object, "installer_param"));
  task.display_name = strict_json::ReadString(Member(object, "display_name"));
  task.timestamp = strict_json::ReadUint32(Member(object, "timestamp"), strict_json::Bool::kAsNumber);
  return task;
}

std::optional<ContinueInstallTask> TryGetContinueInstallTaskInfo() {
  const std::wstring data_dir = MultiInst::GetInstance().GetDataDir();
  if (!FileExists(data_dir)) return std::nullopt;
  const auto content = ReadWholeFile(data_dir + L"\\continue_install_task\\task.json");
  if (!content) return std::nullopt;
  try {
    return ContinueInstallTask::FromJson(json::parse(*content));
  } catch (const json::exception& error) {
    LOG("try get task info. parse json failed e:{}", error.what());
    return std::nullopt;
  }
}
