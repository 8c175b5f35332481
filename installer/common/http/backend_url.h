// Where the back end's services are: the production endpoint, or the test endpoint when the
// product's api debug mode is on. Both hosts are settings (built-in defaults, overridable per
// machine). Stateless; any thread, after MultiInst::Init.
#pragma once

#include <string>
#include <string_view>

// "https://<host><path>" for the endpoint in use.
std::string BackendUrl(std::string_view path);
