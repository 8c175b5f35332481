// The name the window front end shows in captions and texts: the install configuration's
// "display_name" when it is not empty, else "Halvex Kio". Reads GlobalConfig; any thread.
#pragma once

#include <string>

std::wstring DisplayName();
