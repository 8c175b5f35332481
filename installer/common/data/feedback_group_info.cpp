/*
 * Builds the default support group from two settings, read afresh on each call.
 */
#include "common/data/feedback_group_info.h"

#include "common/base/built_in_settings.h"

FeedbackGroupInfo FeedbackGroupInfo::BuiltIn() {
  return FeedbackGroupInfo{built_in_settings::Get("support_group_number"), built_in_settings::Get("support_group_link")};
}
