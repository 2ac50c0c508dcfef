/*
 * Maps COM names to port indexes and emulates two modem-control registers: a write is stored here
 * and then passed to the backend's ApplyModemLines, while a read returns the stored byte without
 * asking the device.
 */
#include "platform/real_ports.h"

#include "platform/platform.h"

namespace ml::platform {
namespace {

// Shadow modem-control registers of COM1 (0x3FC) and COM2 (0x2FC).
uint8_t gModemControl[2] = {0, 0};

int ModemControlIndex(uint16_t address) {
  if (address == 0x3FC) return 0;
  if (address == 0x2FC) return 1;
  return -1;
}

} // namespace

int PortIndexFromName(const char* name) {
  if (name == nullptr) return -1;
  // The tests run left to right and stop at the terminator, so a short name such as "CO" is not
  // read past its end.
  if ((name[0] | 0x20) != 'c' || (name[1] | 0x20) != 'o' || (name[2] | 0x20) != 'm') return -1;
  if (name[3] < '1' || name[3] > '0' + kPortCount || name[4] != '\0') return -1;
  return name[3] - '1';
}

uint8_t InPortByte(uint16_t address) {
  const int index = ModemControlIndex(address);
  return index < 0 ? 0xFF : gModemControl[index];
}

void OutPortByte(uint16_t address, uint8_t value) {
  const int index = ModemControlIndex(address);
  if (index < 0) return;
  gModemControl[index] = value;
  ApplyModemLines(index, value);
}

} // namespace ml::platform
