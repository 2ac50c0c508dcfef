// The line-settings syntax of the mode command, as BuildCommDCB reads it:
//   "com1:12,n,7,2"    device, colon, two-digit baud abbreviation
//   "COM1 9600,N,8,1"  device, blank, full rate
// Pure text handling, shared by every backend that has no BuildCommDCB of
// its own.
#pragma once

#include "platform/platform.h"

namespace ml::platform {

// Returns true and fills *dcb when the whole text is valid. The id field is
// set from the device digit (COM1 gives 0).
bool ParseCommMode(const char* text, DCB* dcb);

} // namespace ml::platform
