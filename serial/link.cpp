/*
 * Opens COM1 or COM2 and applies a settings text to it through a DCB, keeping the handle in the
 * link, so SerialOpen must run before reading, idling or closing.
 */
#include "serial/link.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace ml::serial {

void BuildSettingsText(char (&text)[kSettingsTextSize], int16_t selector, int16_t baud, char parity,
                       uint8_t dataBits, int16_t stopBits) {
  // The size counts the terminating zero, so the text is complete from here on and the steps below
  // only replace question marks at fixed offsets.
  std::memcpy(text, "com?:??,?,?,?", kSettingsTextSize);
  text[3] = selector == 0 ? '1' : '2';
  char digits[8];
  // A rate of 1200 puts '1' and '2' at offsets 5 and 6, and 12 gives the same text.
  std::snprintf(digits, sizeof digits, "%d", baud);
  // Only the two leading characters of the rate go in; a one-digit rate
  // leaves the template's '?', which the platform rejects.
  for (int i = 0; i < 2 && digits[i] != '\0'; ++i) text[5 + i] = digits[i];
  text[8] = parity;
  text[10] = dataBits == 7 ? '7' : '8';
  text[12] = stopBits == 1 ? '1' : '2';
}

void SerialOpen(SerialLink& link, int16_t selector, int16_t baud, char parity, uint8_t dataBits,
                int16_t stopBits) {
  link.handle = platform::OpenComm(selector == 0 ? "COM1" : "COM2", kLinkQueueSize, kLinkQueueSize);
  char settings[kSettingsTextSize];
  BuildSettingsText(settings, selector, baud, parity, dataBits, stopBits);
  platform::DCB dcb;
  (void)platform::BuildCommDCB(settings, &dcb);
  // SetCommState finds the port by this id, so it has to be set first.
  dcb.id = static_cast<uint8_t>(link.handle & 0xFF);
  (void)platform::SetCommState(&dcb);
}

int16_t SerialRead(const SerialLink& link, int16_t /*selector*/, char* buffer) {
  return platform::ReadComm(link.handle, reinterpret_cast<uint8_t*>(buffer), 1);
}

void SerialClose(const SerialLink& link, int16_t /*selector*/) {
  (void)platform::CloseComm(link.handle);
}

void SerialIdle(const SerialLink& link, uint32_t maxMilliseconds) {
  platform::WaitForInput(link.handle, maxMilliseconds);
}

} // namespace ml::serial
