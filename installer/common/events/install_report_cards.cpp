// The install window's exposure and click events: one event per element of a card or dialog.
#include <initializer_list>
#include <span>

#include "common/events/install_report.h"
#include "common/reporting/reporter.h"
#include "global_config.h"

namespace install_report {
namespace {

// These ids are both sent in events and compared with CurrentCard::card_id in EndCardExposure, so
// the window has to use exactly the same text.
constexpr std::string_view kInstallStartCard = "install_start_card";
constexpr std::string_view kCustomInstallCard = "custom_install_card";
constexpr std::string_view kInstallingCard = "installing_card";
constexpr std::string_view kInstallCompleteCard = "install_complete_card";

const char* Setup(bool enabled) { return enabled ? "enable" : "disable"; }

// Overwrites these three keys if the caller has already put them in the map.
void SetCardKeys(std::string_view card_id, std::string_view element_id, Params& params) {
  params["page_id"] = PageId();
  params["card_id"] = std::string(card_id);
  params["element_id"] = std::string(element_id);
}

// Sends one event per element in list order. Each gets a fresh map, so nothing added for one
// element carries over to the next.
void LegacyExposures(bool begin, std::string_view card_id, bool legacy, std::initializer_list<std::string_view> elements) {
  for (std::string_view element : elements) {
    Params params;
    ReportLegacyExposure(begin, card_id, element, legacy, params);
  }
}

// The authorize option of the start card, with the user's authorize choice.
void AuthorizeOptionExposure(bool begin, bool legacy) {
  // The choice is read when the event is sent, so the begin and end events of one card can carry
  // different values.
  Params params = {{"setup", Setup(GlobalConfig::Instance().authorize_selected.load())}};
  ReportLegacyExposure(begin, kInstallStartCard, "authorize_option", legacy, params);
}

}  // namespace

void ReportExposure(bool begin, std::string_view card_id, std::string_view element_id, Params& params) {
  SetCardKeys(card_id, element_id, params);
  // Only the end event of the installing card carries the outcome, since at its beginning there is
  // none yet. Dialog events put in their own "error_code" before they get here.
  if (!begin && card_id == kInstallingCard) {
    params["error_code"] = ErrorCodeText();
    params["duration_time"] = EngineDurationText();
  }
  AddCommonParams(params);
  corvane_report::Reporter::GetInstance().Report(begin ? "dt_imp" : "dt_imp_end", params);
}

void ReportLegacyExposure(bool begin, std::string_view card_id, std::string_view element_id, bool legacy,
                          Params& params) {
  // Has to be set before the call below, because ReportExposure already hands the event to the
  // Reporter.
  params["legacy"] = legacy ? "1" : "0";
  ReportExposure(begin, card_id, element_id, params);
}

void ReportClick(std::string_view card_id, std::string_view element_id, Params& params) {
  SetCardKeys(card_id, element_id, params);
  AddCommonParams(params);
  corvane_report::Reporter::GetInstance().Report("dt_clck", params);
}

void ReportLegacyClick(std::string_view card_id, std::string_view element_id, bool legacy, Params& params) {
  params["legacy"] = legacy ? "1" : "0";
  ReportClick(card_id, element_id, params);
}

void ReportTitleButtonsExposure(bool begin, std::string_view card_id, bool legacy) {
  LegacyExposures(begin, card_id, legacy, {"close_btn", "mini_btn"});
}

// Six events in the order close, mini, install, authorize, terms, expand. The authorize option
// needs its own helper because it carries the extra "setup" key, which is why the plain elements
// are split into two lists around it.
void ReportInstallStartCardExposure(bool begin, bool legacy) {
  ReportTitleButtonsExposure(begin, kInstallStartCard, legacy);
  LegacyExposures(begin, kInstallStartCard, legacy, {"install_btn"});
  AuthorizeOptionExposure(begin, legacy);
  LegacyExposures(begin, kInstallStartCard, legacy, {"terms_label", "expand_btn"});
}

void ReportCustomInstallCardExposure(bool begin) {
  // Options the configuration leaves unset count as 1 and are reported as "enable". Only an
  // explicit 0 gives "disable".
  const InstallConfig config = GlobalConfig::Instance().install_config.Get();
  const std::pair<std::string_view, int> options[] = {
      {"start_menu_option", config.create_start_menu_link.value_or(1)},
      {"desktop_link_option", config.create_desktop_link.value_or(1)},
      {"auto_start_option", config.auto_start_market.value_or(1)}};
  Params browse;
  // The browse button has no on or off state, so it is sent outside the table and without "setup".
  ReportExposure(begin, kCustomInstallCard, "browse_btn", browse);
  for (const auto& [element, value] : options) {
    Params params = {{"setup", Setup(value != 0)}};
    ReportExposure(begin, kCustomInstallCard, element, params);
  }
}

void ReportInstallingCardExposure(bool begin) {
  ReportTitleButtonsExposure(begin, kInstallingCard, false);
  // These two go out without a "legacy" key, while the title buttons above carry it as "0".
  for (std::string_view element : {"feedback_icon", "feedback_label"}) {
    Params params;
    ReportExposure(begin, kInstallingCard, element, params);
  }
}

void ReportInstallCompleteCardExposure(bool begin, bool legacy) {
  ReportTitleButtonsExposure(begin, kInstallCompleteCard, legacy);
  LegacyExposures(begin, kInstallCompleteCard, legacy, {"complete_btn"});
}

// Sends end events only, five of them, and in a different order from the full start card: here the
// close button comes last and there is no minimise button.
void ReportSdkStartCardExposure(bool legacy) {
  LegacyExposures(false, kInstallStartCard, legacy, {"install_btn", "cancel_btn"});
  AuthorizeOptionExposure(false, legacy);
  LegacyExposures(false, kInstallStartCard, legacy, {"terms_label", "close_btn"});
}

// As end events of the installing card, both pass through the branch in ReportExposure that adds
// "error_code" and "duration_time".
void ReportSdkInstallingCardExposure() {
  for (std::string_view element : {"none_element", "close_btn"}) {
    Params params;
    ReportExposure(false, kInstallingCard, element, params);
  }
}

void EndCardExposure(const CurrentCard& card) {
  // The short page has end events for two cards only, and any other card ends without one. The
  // return keeps the full page's longer lists from being sent as well.
  if (PageId() == "popup_sdk_install") {
    if (card.card_id == kInstallStartCard) ReportSdkStartCardExposure(card.legacy);
    if (card.card_id == kInstallingCard) ReportSdkInstallingCardExposure();
    return;
  }
  // A card id that matches none of the four, such as an empty one, sends nothing.
  if (card.card_id == kInstallStartCard) ReportInstallStartCardExposure(false, card.legacy);
  if (card.card_id == kCustomInstallCard) ReportCustomInstallCardExposure(false);
  if (card.card_id == kInstallingCard) ReportInstallingCardExposure(false);
  if (card.card_id == kInstallCompleteCard) ReportInstallCompleteCardExposure(false, card.legacy);
}

void ReportDialogExposure(bool begin, std::string_view dialog_card_id, std::string_view source_card_id) {
  static constexpr std::string_view kFeedbackElements[] = {"close_btn", "joinzimo_btn", "forum_btn"};
  static constexpr std::string_view kBoxElements[] = {"close_btn", "confirm_btn", "cancel_btn", "feedback_label",
                                                      "feedback_icon"};
  // The two arrays have three and five elements and so differ in type. Both are converted to a
  // span to give the conditional one common type. Every dialog other than the feedback one is
  // reported with the message box elements.
  const std::span<const std::string_view> elements = dialog_card_id == "install_feedback_tip_card"
                                                         ? std::span<const std::string_view>(kFeedbackElements)
                                                         : std::span<const std::string_view>(kBoxElements);
  for (std::string_view element : elements) {
    // Unlike a card, a dialog carries the error code in its begin events too.
    Params params = {{"source_card_id", std::string(source_card_id)}, {"error_code", ErrorCodeText()}};
    ReportExposure(begin, dialog_card_id, element, params);
  }
}

void ReportDialogClick(std::string_view dialog_card_id, std::string_view source_card_id,
                       std::string_view element_id, Params& params) {
  params["source_card_id"] = std::string(source_card_id);
  params["error_code"] = ErrorCodeText();
  // Only confirming the quit dialog adds the engine's run time. Cancelling or closing that dialog,
  // or a click in another one, goes out without it.
  if (dialog_card_id == "quit_install_card" && element_id == "confirm_btn") params["duration_time"] = EngineDurationText();
  ReportClick(dialog_card_id, element_id, params);
}

}  // namespace install_report
