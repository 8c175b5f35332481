/*
 * Drives a first installation through a download stage and an install stage, chosen by
 * install_action: 0 runs both, 1 only the download, 2 only the installation. Whichever stage runs
 * first obtains the component list, which is filtered, totalled and kept, so a following stage
 * reuses it. When sdk_product is set, the list is also stored per channel, which lets a later
 * install-only run work without asking the server. The engine state tells RequestCompInfo which
 * source to use, so each stage announces itself before requesting.
 */
#include "impl/install.h"

#include <windows.h>

#include <curl/curl.h>

#include <algorithm>
#include <limits>

#include "common/clock_ticks.h"
#include "common/file_helper.h"
#include "common/install_report.h"
#include "common/ipc/message_catalogue.h"
#include "common/logger.h"
#include "common/md5.h"
#include "common/oem_counter.h"
#include "common/text_util.h"
#include "global_config.h"
#include "impl/held_archive.h"
#include "tool/client_update_fetcher.h"

namespace {

// Engine type 1 with client type 4 lets all four named types through; engine type 0 with client
// type -1 leaves only the store.
bool Selected(const data::Component& component, int engine_type, int client_type) {
  switch (component.type) {
    case ComponentType::kStore:
      return true;
    case ComponentType::kEngine:
    case ComponentType::kImage:
      return engine_type == 1;
    case ComponentType::kTesraRuntime:
      return engine_type == 2 || client_type == 4;
    default:
      return false;
  }
}

// The room left is compared before adding, so the sum cannot wrap: with 5 left below the maximum,
// a size of 5 reaches it exactly and a size of 10 is capped there.
std::uint64_t SaturatingSum(const std::vector<data::Component>& components) {
  std::uint64_t total = 0;
  for (const auto& component : components)
    total = component.size > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                               : total + component.size;
  return total;
}

// A configuration without a channel uses 0, which then serves as the key for the stored record.
std::uint64_t ChannelId() { return GlobalConfig::Instance().install_config.Get().channel_id.value_or(0); }

// A stored record is outside input too: one with an unsafe component counts as absent.
std::optional<data::ClientUpdateInfo> SafeStoredRecord(oem::OemTable& table) {
  auto info = table.GetClientUpdateInfo(ChannelId());
  if (!info) return std::nullopt;
  if (const auto unsafe = data::FindUnsafeComponent(info->components)) {
    LOG("stored client update info refused: {}", *unsafe);
    return std::nullopt;
  }
  return info;
}

}  // namespace

// Nothing is erased here: the unselected components remain behind the returned iterator, and
// FilterComponents cuts them off.
std::vector<data::Component>::iterator RemoveUnselectedComponents(std::vector<data::Component>::iterator first,
                                                                 std::vector<data::Component>::iterator last,
                                                                 int engine_type, int client_type) {
  return std::stable_partition(first, last, [&](const data::Component& component) {
    return Selected(component, engine_type, client_type);
  });
}

int DownloadThreadCount(unsigned hardware, int current) {
  // The standard library reports 0 when the hardware concurrency is unknown.
  if (hardware < 1) return 1;
  if (hardware <= static_cast<unsigned>(teemo::Teemo::kMaxThreadNum)) return static_cast<int>(hardware);
  return current;
}

std::size_t Install::FilterComponents(std::vector<data::Component>& components, int engine_type, int client_type) {
  const auto end = RemoveUnselectedComponents(components.begin(), components.end(), engine_type, client_type);
  // Counted before the erase, which invalidates end.
  const auto removed = static_cast<std::size_t>(components.end() - end);
  components.erase(end, components.end());
  return removed;
}

Install::Install(std::weak_ptr<IInstallNotify> notify) : InstallImpl(std::move(notify)) {
  // libcurl counts its global set-ups; this one is undone by the destructor.
  curl_global_init(CURL_GLOBAL_ALL);
}

Install::~Install() {
  // Left to the member's own destructor, the downloader would go only after this body, and so
  // after libcurl's cleanup.
  downloader_.reset();
  curl_global_cleanup();
}

int Install::Main() {
  NotifyStart();
  const int action = GlobalConfig::Instance().install_action;
  if (action == 0 || action == 1) {
    const int result = DownloadStage();
    // A stage can return 0 although the run has already finished; NotifyComplete must then not
    // follow.
    if (result != 0 || IsFinished()) return result;
  }
  if (action == 0 || action == 2) {
    const int result = InstallStage();
    if (result != 0 || IsFinished()) return result;
  }
  NotifyComplete();
  return 0;
}

int Install::DownloadStage() {
  // Sets kStateDownloadInit, without which RequestCompInfo would not fetch a list.
  NotifyDownloadInit();
  if (!RequestCompInfo()) return BadExit("request compinfo fail");
  ReportWithCommonParams("installer_download_start");
  LOG("request compinfo success");
  const GlobalConfig& config = GlobalConfig::Instance();
  if (config.install_action == 0 && !config.sdk_product.empty()) {
    // A download-only installer of this channel stops for the full install; the answer only
    // tells that the query is over.
    ipc::AskStopDownload({.channel_id = config.install_config.Get().channel_id}).wait();
  }
  // Download runs only if at least one archive is missing or had a wrong MD5.
  if (CheckComponentCache() || Download()) {
    LOG("download success");
    NotifyDownloadComplete();
    return 0;
  }
  return BadExit("download fail");
}

int Install::InstallStage() {
  NotifyInstallStart();
  if (!RequestCompInfo()) return BadExit("request compinfo fail");
  if (!SetPreRegistry()) return BadExit("set pre registery fail");
  LOG("set pre registery success");
  if (!ReleaseUnzipTool()) return BadExit("release 7za fail");
  if (!InstallComps()) return BadExit("install comps fail");
  LOG("install comps success");
  if (!SetPostRegistry()) return BadExit("set post registery fail");
  LOG("set post registery success");
  RegisterUninstall();
  SetAutoStart();
  // The stored record goes only after the components and both registry steps succeeded, so a
  // failure before this point leaves it for another run.
  if (info_from_store_) oem_table_.Remove(oem::OemTable::ChannelKey(ChannelId()));
  OemCounter::Instance().Mark("kio");
  NotifyInstallEnd();
  return 0;
}

bool Install::RequestCompInfo() {
  // An empty list means "not obtained yet"; with install_action 0 the install stage returns here.
  if (!Components().empty()) return true;
  GlobalConfig& config = GlobalConfig::Instance();
  std::optional<data::ClientUpdateInfo> info;
  if (State() == kStateDownloadInit) {
    info = FetchCompInfo();
  } else if (State() == kStateInstallStart && !config.sdk_product.empty()) {
    info = SafeStoredRecord(oem_table_);
    info_from_store_ = info.has_value();
  }
  // A failure without a code of its own (no stored record) must not end the run as a success.
  if (!info) {
    // A more specific code already set by the request is kept.
    if (config.install_error_code == kInstallOk) config.install_error_code = kClientUpdateReplyUnusable;
    return false;
  }
  config.install_config.Update([&](InstallConfig& install) { install.corvane_main_version = info->version; });
  config.exp_id.Set(info->exp_id && !info->exp_id->empty() ? *info->exp_id : "Empty");
  std::vector<data::Component> components = std::move(info->components);
  // A full install keeps every component. Otherwise a missing client type becomes -1, which
  // selects nothing by itself.
  if (!config.full_install)
    FilterComponents(components, config.engine_type, config.install_config.Get().client_type.value_or(-1));
  if (components.empty()) {
    LOG("no component left after filtering");
    config.install_error_code = kClientUpdateReplyUnusable;
    return false;
  }
  // Summed after filtering, so progress is measured against what this run really installs, and
  // before the list is moved away.
  total_bytes_ = SaturatingSum(components);
  SetComponents(std::move(components));
  return true;
}

// With sdk_product set, a usable stored record spares the request, and the result is written back
// either way. Without it the table is neither read nor written.
std::optional<data::ClientUpdateInfo> Install::FetchCompInfo() {
  const bool sdk = !GlobalConfig::Instance().sdk_product.empty();
  std::optional<data::ClientUpdateInfo> info;
  if (sdk) info = SafeStoredRecord(oem_table_);
  if (!info) info = RequestClientUpdateInfo();
  if (sdk && info) oem_table_.SetClientUpdateInfo(ChannelId(), *info);
  return info;
}

bool Install::CheckComponentCache() {
  // The loop does not stop at the first gap: each held archive has to be returned and each bad one
  // deleted before Download looks at the folder.
  bool all_present = true;
  for (const data::Component& component : Components()) {
    const std::wstring path = ArchivePath(component);
    // A run killed while it held the archive for its check or extraction left it there.
    HeldArchive::Return(path, HeldArchivePath(component));
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
      all_present = false;
      continue;
    }
    const std::string md5 = Md5File(path);
    if (!SameMd5(md5, component.md5)) {
      DeleteFileW(path.c_str());
      all_present = false;
      continue;
    }
    LOG("{} already download md5 {}", WideToUtf8(PathFileName(path)), md5);
  }
  return all_present;
}

void Install::NotifyDownloadInit() {
  SetState(kStateDownloadInit);
  SendStatus("INIT", 0, "", "");
  // The clock starts before the component request, so the time NotifyDownloadComplete reports
  // includes that request and the cache check.
  download_stage_start_ns_ = clock_ticks::SteadyNs();
  ReportWithCommonParams("installer_request_start");
}

void Install::NotifyDownloadComplete() {
  SetState(kStateDownloadComplete);
  SendStatus("complete", 0, "", "");
  install_report::ReportDownloadComplete(clock_ticks::MillisecondsSince(download_stage_start_ns_));
}
