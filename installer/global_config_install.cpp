// GlobalConfig's reading of the install configuration: the appended block or the resume task,
// merged with the "from-source" JSON of the command line.
#include "common/config/config_block.h"
#include "common/base/file_helper.h"
#include "common/config/json_merge.h"
#include "common/base/logger.h"
#include "common/config/multi_inst.h"
#include "common/base/strict_json.h"
#include "common/base/text_util.h"
#include "global_config.h"
#include "tool/auto_continue_install.h"

namespace {

using nlohmann::json;

// Invalid UTF-8 in a string is written as the replacement character. With dump's default handler
// it would throw, and the call near the end of InitInstallConfig stands outside any try block.
std::string Serialise(const json& document) { return document.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

// Only kOk changes install_source and report_data. Each other status is logged and leaves both as
// they were, so InitInstallConfig then parses whatever install_source already held.
void GlobalConfig::ReadInstallConfig() {
  const config_block::Result block = config_block::Read(GetExePath());
  switch (block.status) {
    case config_block::Status::kOk:
      install_source = block.text;
      report_data = install_source;
      break;
    case config_block::Status::kFileUnreadable: LOG("GetFileSizeEx failed."); break;
    case config_block::Status::kTrailerUnreadable: LOG("ReadFile read magic block failed."); break;
    case config_block::Status::kNoBlock: LOG("compare magic failed."); break;
    case config_block::Status::kPayloadUnreadable: LOG("ReadFile failed."); break;
    case config_block::Status::kDigestMismatch: LOG("install json md5 mismatch"); break;
  }
}

// False is returned only for a resume task that cannot be used. JSON that fails to parse, merge or
// convert is logged, and the method still ends with true.
bool GlobalConfig::InitInstallConfig() {
  if (cmd_parser.Has(L"auto-continue-install")) {
    fetch_app_detail = true;
    const std::optional<ContinueInstallTask> task = TryGetContinueInstallTaskInfo();
    // Without a task, the report and the removal get an empty parameter and count 0; a task with
    // count 3 is refused too, but passes on its own values.
    if (!task || (task->count != 1 && task->count != 2)) {
      LOG("auto continue install but not find task info. abort!!");
      const std::string installer_param = task ? task->installer_param : std::string();
      const int count = task ? task->count : 0;
      report(4, 0, installer_param, count, 0);
      // A task that cannot be used never will be: without its removal every log-on would start
      // the installer only to stop here again.
      RemoveContinueInstallTask(installer_param, count, 0);
      return false;
    }
    install_source = task->installer_param;
    report_data = install_source;
    resume_count = task->count;
    RemoveContinueInstallTask(report_data, resume_count, 0);
  } else {
    ReadInstallConfig();
  }
  LOG("install source: {}", install_source);

  // Stays null when the parse below throws, so the command line's patch is then merged into a null
  // document.
  json document;
  try {
    document = strict_json::Parse(install_source);
  } catch (const json::exception& error) {
    LOG("parse install json failed: {} raw: {}", error.what(), install_source);
  }

  if (cmd_parser.Has(L"from-source")) {
    const std::string from_source = WideToUtf8(cmd_parser.Get<std::wstring>(L"from-source").value_or(L""));
    LOG("from source cmd: {}", from_source);
    try {
      const json patch = strict_json::Parse(from_source);
      // Set before the merge, so the flag stands even if MergeJsonInto throws.
      if (patch.is_object() && patch.contains("app_id")) fetch_app_detail = true;
      MergeJsonInto(document, patch);
    } catch (const json::exception&) {
      LOG("merge install json failed. raw: {}", from_source);
    }
  }

  try {
    InstallConfig config;
    // The conversion comes before the assignments: if it throws, install_source, report_data and
    // install_config keep their earlier values, while document stays merged.
    InstallConfig::FromJson(document, config);
    install_source = Serialise(document);
    report_data = install_source;
    install_config.Set(std::move(config));
  } catch (const json::exception&) {
    LOG("json to struct error");
  }
  LOG("install source after merge: {}", install_source);

  InstallConfig config = install_config.Get();
  if (config.carousel_image_url) {
    carousel_images.Update([&](std::vector<CarouselImage>& images) {
      for (const auto& url : *config.carousel_image_url) images.push_back(CarouselImage{false, url, {}});
    });
  }

  // The pseudo-protocol (it may carry a one-time rid) is kept out of the stored install JSON: the
  // member is emptied in the document, which is then written again.
  if (!config.client_pseudo_protocol.value_or("").empty() && document.is_object() &&
      document.contains("client_pseudo_protocol")) {
    // Only the JSON text loses the value; install_config was filled earlier and still has it.
    document["client_pseudo_protocol"] = "";
    install_source = Serialise(document);
    report_data = install_source;
  }

  if ((!config.corvane_main_version || *config.corvane_main_version == "1.0.0.0") && IsStoreInstalled()) {
    config.corvane_main_version = WideToUtf8(MultiInst::GetInstance().GetMainVersion());
    // config is a local copy, so the version has to be written into the stored object as well.
    install_config.Update([&](InstallConfig& stored) { stored.corvane_main_version = config.corvane_main_version; });
  }
  ctrl_flags = config.ctrl_code.value_or(0);
  return true;
}
