// The SCSI and ATA pass-through requests (ATA_PASS_THROUGH_EX), included on their own as Windows code does.
#pragma once

#include "win32/volumes.h"
