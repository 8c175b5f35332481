// The support group the feedback dialogs point to, as the back end's recall service configures
// it. Blocks the calling thread (the install window runs it on a thread of its own); any thread.
#pragma once

#include <stop_token>
#include <string>

#include "common/data/feedback_group_info.h"

// The built-in group, with the number and the link replaced by the back end's answer as far as
// that answer can be read (each failure is logged; what was read before it stays). A link that
// is not an http(s) URL is not taken. An empty scene is sent as "unkown". A stop of `stop` ends
// the request: the built-in group then.
FeedbackGroupInfo FetchZimoGroupCfg(const std::string& scene, std::stop_token stop = {});
