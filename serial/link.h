// The single-port serial link of the Metex M-3850 and MY77 drivers: one
// handle, opened from a settings text at load, read one character at a time.
// The selector of the later operations is accepted for form only.
#pragma once

#include <cstdint>

namespace ml::serial {

constexpr uint16_t kLinkQueueSize = 1024;
constexpr int kSettingsTextSize = 14; // "com?:??,?,?,?" and the zero

struct SerialLink {
  int16_t handle = 0; // what OpenComm returned, errors included
};

// "com1:12,n,7,2": port digit from the selector, the first two characters of
// the baud rate, the parity letter as given, 7 or 8 data bits, 1 or 2 stop
// bits.
void BuildSettingsText(char (&text)[kSettingsTextSize], int16_t selector, int16_t baud, char parity,
                       uint8_t dataBits, int16_t stopBits);

void SerialOpen(SerialLink& link, int16_t selector, int16_t baud, char parity, uint8_t dataBits,
                int16_t stopBits);
// Reads at most one character into buffer[0]; returns what ReadComm returns.
int16_t SerialRead(const SerialLink& link, int16_t selector, char* buffer);
// Sends text without its terminating zero; returns what WriteComm returns.
int16_t SerialWrite(const SerialLink& link, int16_t selector, const char* text);
void SerialClose(const SerialLink& link, int16_t selector);
// Lets the caller sleep until a character may be waiting, at most the given
// time. It reads nothing.
void SerialIdle(const SerialLink& link, uint32_t maxMilliseconds);

} // namespace ml::serial
