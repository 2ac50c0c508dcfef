// The device that stands behind a COM name on Linux, as a device manager
// would say: METERLINK_COMn when it is set and not empty, else
// /dev/ttyS(n-1). The backend that opens a port and the command that checks
// it first both ask here, so they can never disagree.
#pragma once

#include <cstddef>

namespace ml::platform {

constexpr char kComVariablePrefix[] = "METERLINK_COM"; // then the port's digit

// Writes the device of COMn (n from 1 to 9) into path, a text of at most
// size - 1 bytes and its zero. Returns true when the environment named the
// device, false for the default (and for n outside 1 to 9, which gets an
// empty path).
bool ComDevicePath(int com, char* path, std::size_t size);

} // namespace ml::platform
