// FeedbackGroupInfo: the messenger support group that the dialogs' feedback links lead to: its
// number (decimal text) and its invitation link. The built-in group comes from the settings; the
// support-group fetch may replace it with the back end's. A plain value; copy freely.
#pragma once

#include <string>

struct FeedbackGroupInfo final {
  std::string group_number;
  std::string group_link;

  // The settings "support_group_number" and "support_group_link".
  static FeedbackGroupInfo BuiltIn();

  bool operator==(const FeedbackGroupInfo&) const = default;
};
