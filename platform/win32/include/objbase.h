// <objbase.h>: the COM library (apartments, CoCreateInstance, GUIDs, task memory).
#pragma once

#include "win32/com.h"
#include "win32/oleauto.h"
#include "win32/unknwn.h"
