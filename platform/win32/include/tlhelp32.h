// Toolhelp process snapshots, included on their own as Windows code does.
#pragma once

#include "win32/toolhelp.h"
