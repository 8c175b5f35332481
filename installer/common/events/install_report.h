// install_report: the installer's own analytics events. Each function builds the event's
// parameter map (or fills the one it is given), adds the sixteen common installer parameters
// read from GlobalConfig at that moment, and hands the event to corvane_report::Reporter. The
// run events (stages, self update, download and install results, engine errors and cancels,
// store hand-over, failed component setups, "dt_error") are here; the window's exposure and
// click events are declared here too and live in install_report_cards.cpp. No state of its
// own; any thread may call any function.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace install_report {

using Params = std::map<std::string, std::string>;

// Sets the sixteen common parameters in `params` (replacing entries of the same keys).
void AddCommonParams(Params& params);
// "popup_sdk_install" when the "install-ui" value is 1, else "popup_install".
std::string PageId();
// Values that several events carry: the InstallErrorCode, and the engine's run time in
// milliseconds (0 until the engine completed or failed).
std::string ErrorCodeText();
std::string EngineDurationText();

// "installer_stage": state 0 is the whole run, 1 a component's download, 3 its install, 4 the
// wait from the start card to the install; begin with duration 0, end with the milliseconds.
void ReportStage(int stage, bool begin, int type, std::int64_t duration_ms);
// "installer_update": (0, true) an update is needed; (1, true) the new installer was started;
// (1, false) the update failed.
void ReportSelfUpdate(int update_step, bool result);
// "installer_download_complete" / "installer_install_complete" with result "0" and the stage's
// milliseconds.
void ReportDownloadComplete(std::int64_t duration_ms);
void ReportInstallComplete(std::int64_t duration_ms);
// The stage result for an engine that failed (result "-1") or was cancelled ("-2") in `state`
// (an EngineState): the download event for states 2 to 4, else the install event.
void ReportEngineError(int state);
void ReportEngineCancel(int state);
// "installer_launch_store": the hand-over to the store client and the protocol handed over.
void ReportLaunchStore(bool result, std::string_view protocol);
// "engine_install_failed" with "msg" ("extract error", "check integrity error", "execute setup error").
void ReportEngineInstallFailed(std::string_view message);
// "dt_error": the run's error codes and texts, filled into `params` (callers pass an empty map).
void ReportError(Params& params);
void ReportError();

// Exposure ("dt_imp" at begin, "dt_imp_end" at end) and click ("dt_clck") of one element of a
// card of the install window. `params` may hold the caller's extra keys and is filled in place.
void ReportExposure(bool begin, std::string_view card_id, std::string_view element_id, Params& params);
void ReportLegacyExposure(bool begin, std::string_view card_id, std::string_view element_id, bool legacy,
                          Params& params);
void ReportClick(std::string_view card_id, std::string_view element_id, Params& params);
void ReportLegacyClick(std::string_view card_id, std::string_view element_id, bool legacy, Params& params);

// Every element of one card, in the card's order.
void ReportTitleButtonsExposure(bool begin, std::string_view card_id, bool legacy);
void ReportInstallStartCardExposure(bool begin, bool legacy);
void ReportCustomInstallCardExposure(bool begin);
void ReportInstallingCardExposure(bool begin);
void ReportInstallCompleteCardExposure(bool begin, bool legacy);
// End events of the short page ("popup_sdk_install").
void ReportSdkStartCardExposure(bool legacy);
void ReportSdkInstallingCardExposure();

// The install window's current card, as it ends the card's exposure when it finishes.
struct CurrentCard {
  std::string card_id;
  bool legacy = false;
};
void EndCardExposure(const CurrentCard& card);

// A dialog (message box, feedback dialog) opened from `source_card_id`: its elements' exposure,
// and a click on one of them.
void ReportDialogExposure(bool begin, std::string_view dialog_card_id, std::string_view source_card_id);
void ReportDialogClick(std::string_view dialog_card_id, std::string_view source_card_id,
                       std::string_view element_id, Params& params);

}  // namespace install_report
