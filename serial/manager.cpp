/*
 * Runs up to four COM ports from a table that the caller owns and passes in. CommPortOpen probes a
 * port, opens it and fills its row; setup, reading, sending and closing then take the handle from
 * that row and do nothing on a port that is not open. Reading and sending look at the queue counts
 * first, so neither starts a transfer with no data or no room for it.
 */
#include "serial/manager.h"

#include <charconv>
#include <cstring>

#include "platform/platform.h"

namespace ml::serial {
namespace {

bool ValidPort(uint8_t port) { return port >= 1 && port <= kManagedPorts; }

int Row(uint8_t port) { return port - 1; }

// The range test has to come first: port 0 would give row -1, outside the arrays.
bool IsOpen(const PortTable& table, uint8_t port) {
  return ValidPort(port) && table.open[Row(port)];
}

char UpperCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

} // namespace

void BuildProbeText(char (&text)[kProbeTextSize], uint8_t port) {
  std::memcpy(text, "COM? 19200,N,8,1", kProbeTextSize);
  text[3] = static_cast<char>('0' + port);
}

// "COMn baud,P,data,stop": at most 27 characters and the zero.
void BuildSetupText(char (&text)[kSetupTextSize], uint8_t port, int32_t baud, uint8_t dataBits,
                    char parity, uint8_t stopBits) {
  char* const end = text + kSetupTextSize;
  std::memcpy(text, "COM? ", 5);
  text[3] = static_cast<char>('0' + port);
  // The longest rate has 11 characters with its sign, so the buffer can't run out and the error
  // code isn't looked at. Port 2 with 9600, 'e', 7 and 1 gives "COM2 9600,E,7,1".
  char* out = std::to_chars(text + 5, end, baud).ptr;
  *out++ = ',';
  *out++ = UpperCase(parity);
  *out++ = ',';
  // A uint8_t converts as a number here, so 8 comes out as the digit '8' and not as a byte of
  // value 8.
  out = std::to_chars(out, end, dataBits).ptr;
  *out++ = ',';
  out = std::to_chars(out, end, stopBits).ptr;
  *out = '\0';
}

bool CommPortProbe(uint8_t port) {
  if (!ValidPort(port)) return false;
  char text[kProbeTextSize];
  BuildProbeText(text, port);
  platform::DCB scratch;
  return platform::BuildCommDCB(text, &scratch) == 0;
}

bool CommPortOpen(PortTable& table, uint8_t port, uint16_t inQueueSize, uint16_t outQueueSize) {
  if (!ValidPort(port) || table.open[Row(port)] || !CommPortProbe(port)) return false;
  const char device[] = {'C', 'O', 'M', static_cast<char>('0' + port), '\0'};
  const int16_t handle = platform::OpenComm(device, inQueueSize, outQueueSize);
  if (handle < 0) return false;
  const int row = Row(port);
  table.handle[row] = handle;
  table.inQueueSize[row] = inQueueSize;
  table.outQueueSize[row] = outQueueSize;
  table.open[row] = true;
  return true;
}

void CommPortSetup(const PortTable& table, uint8_t port, int32_t baud, uint8_t dataBits,
                   char parity, uint8_t stopBits) {
  if (!IsOpen(table, port)) return;
  char text[kSetupTextSize];
  BuildSetupText(text, port, baud, dataBits, parity, stopBits);
  platform::DCB dcb;
  if (platform::BuildCommDCB(text, &dcb) != 0) return;
  // The low byte of the handle tells SetCommState which port the DCB is for.
  dcb.id = static_cast<uint8_t>(table.handle[Row(port)] & 0xFF);
  (void)platform::SetCommState(&dcb);
}

char CommPortReadChar(const PortTable& table, uint8_t port) {
  uint8_t answer = 0;
  if (IsOpen(table, port)) {
    const int16_t handle = table.handle[Row(port)];
    platform::COMSTAT stat;
    if (platform::GetCommError(handle, &stat) == 0 && stat.cbInQue > 0) {
      // A separate byte keeps the answer at 0 unless exactly one character was read.
      uint8_t byte = 0;
      if (platform::ReadComm(handle, &byte, 1) == 1) answer = byte;
    }
  }
  return static_cast<char>(answer);
}

void CommPortSendChar(const PortTable& table, uint8_t port, char character) {
  if (!IsOpen(table, port)) return;
  const int row = Row(port);
  platform::COMSTAT stat;
  if (platform::GetCommError(table.handle[row], &stat) != 0) return;
  // Both counts are unsigned: a count at or above the queue size means full.
  if (table.outQueueSize[row] > stat.cbOutQue) {
    (void)platform::TransmitCommChar(table.handle[row], character);
  }
}

bool CommPortHasInput(const PortTable& table, uint8_t port) {
  if (!IsOpen(table, port)) return false;
  platform::COMSTAT stat;
  if (platform::GetCommError(table.handle[Row(port)], &stat) != 0) return false;
  return stat.cbInQue > 0;
}

void CommPortClose(PortTable& table, uint8_t port) {
  if (!IsOpen(table, port)) return;
  const int row = Row(port);
  // Only the flag changes; the old handle and sizes stay in the row, unused, until the next open
  // overwrites them.
  if (platform::CloseComm(table.handle[row]) == 0) table.open[row] = false;
}

void CommPortIdle(const PortTable& table, uint8_t port, uint32_t maxMilliseconds) {
  // Open rows hold handles of 0 or more, so -1 can't be mistaken for one of them.
  const int16_t handle = IsOpen(table, port) ? table.handle[Row(port)] : int16_t{-1};
  platform::WaitForInput(handle, maxMilliseconds);
}

} // namespace ml::serial
