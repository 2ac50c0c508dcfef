// What the two real backends (Linux, Win32) share: the COM names and the
// emulated modem-control register of the UART. The register's InPortByte and
// OutPortByte live in real_ports.cpp; each backend moves the lines.
#pragma once

#include <cstdint>

namespace ml::platform {

constexpr int kPortCount = 4;
constexpr uint8_t kDtrBit = 0x01;
constexpr uint8_t kRtsBit = 0x02;

// "COM1" to "COM4", in any case. Returns the port index (COM1 is 0) or -1.
int PortIndexFromName(const char* name);

// Defined by the backend: sets DTR and RTS of the port with that index as
// the register value says, when the port is open. A device without modem
// lines refuses; the register then carries the value alone.
void ApplyModemLines(int index, uint8_t value);

} // namespace ml::platform
