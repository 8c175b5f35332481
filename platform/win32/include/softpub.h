// <softpub.h>: the one trust action that exists, the generic verification of a signed file
// (an initializer, as Windows defines it: GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;).
#pragma once

#include <wintrust.h>

#define WINTRUST_ACTION_GENERIC_VERIFY_V2 \
  { 0x00AAC56B, 0xCD44, 0x11D0, { 0x8C, 0xC2, 0x00, 0xC0, 0x4F, 0xC2, 0x95, 0xEE } }
