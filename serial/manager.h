// The four-port serial manager of the TES2730 driver: COM1 to COM4 by number
// (1 to 4), each remembered as open or closed with its handle and queue
// sizes. Every operation returns at once; none of them waits for the line.
#pragma once

#include <cstdint>

namespace ml::serial {

constexpr int kManagedPorts = 4;
constexpr int kProbeTextSize = 17; // "COM1 19200,N,8,1" and the zero
constexpr int kSetupTextSize = 32; // room for any 32-bit rate and 8-bit counts

// One row per port, row k - 1 for port number k, kept as four arrays in the
// order of the row's fields. All zero at load: every port closed.
struct PortTable {
  bool open[kManagedPorts];
  int16_t handle[kManagedPorts]; // what OpenComm returned (0 or more)
  uint16_t inQueueSize[kManagedPorts];
  uint16_t outQueueSize[kManagedPorts]; // CommPortSendChar's room test uses it
};

// "COMn 19200,N,8,1"; port must be 1 to 4.
void BuildProbeText(char (&text)[kProbeTextSize], uint8_t port);
// "COMn <baud>,<parity upper-cased>,<data bits>,<stop bits>"; port 1 to 4.
void BuildSetupText(char (&text)[kSetupTextSize], uint8_t port, int32_t baud, uint8_t dataBits,
                    char parity, uint8_t stopBits);

// True when the platform accepts the probe text for the port. Opens nothing.
bool CommPortProbe(uint8_t port);
// Opens a closed port and fills its row. False, with the row untouched, for
// a port outside 1 to 4, a row already open, a rejected probe or a failed
// OpenComm.
bool CommPortOpen(PortTable& table, uint8_t port, uint16_t inQueueSize, uint16_t outQueueSize);
// Applies the line settings to an open port; a rejected text changes nothing.
void CommPortSetup(const PortTable& table, uint8_t port, int32_t baud, uint8_t dataBits,
                   char parity, uint8_t stopBits);
// The next received character, or 0 when none was read (a received 0 looks
// the same).
char CommPortReadChar(const PortTable& table, uint8_t port);
// Sends the character when the port is open, reports no error and its
// output queue has room; otherwise the character is dropped.
void CommPortSendChar(const PortTable& table, uint8_t port, char character);
// True when the port is open, reports no error and input waits.
bool CommPortHasInput(const PortTable& table, uint8_t port);
// Closes an open port. The row stays open when CloseComm fails.
void CommPortClose(PortTable& table, uint8_t port);

// Lets a wait loop sleep until input may be waiting on the port, at most
// maxMilliseconds; on a port that is not open it just lets the time pass.
// Reads nothing and changes no row.
void CommPortIdle(const PortTable& table, uint8_t port, uint32_t maxMilliseconds);

} // namespace ml::serial
