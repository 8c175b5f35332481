// The links both front ends make at the end of an install: the desktop link, unless the user
// turned it off (which is remembered for good) or it was made once already, and the start-menu
// link when the configuration asks for it. Main or UI thread (COM initialised).
#pragma once

void ApplyDesktopLinkAfterInstall();
