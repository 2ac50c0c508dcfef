#include "drivers/tes2730/acquire.h"

#include <cstring>

#include "platform/platform.h"

namespace ml::tes2730 {

void OpenMeterPort(serial::PortTable& ports, uint8_t port) {
  (void)serial::CommPortOpen(ports, port, kQueueSize, kQueueSize);
  serial::CommPortSetup(ports, port, kBaud, kDataBits, kParity, kStopBits);
}

bool AcquireReading(MeterReading& reading, serial::PortTable& ports, uint8_t port) {
  // A fresh open gives fresh settings; it does not empty the line, the drain
  // below does.
  serial::CommPortClose(ports, port);
  OpenMeterPort(ports, port);

  // The time-out counts from here, so the drain is part of it.
  reading.pollStartTicks = platform::GetCurrentTime();
  reading.pollStart = reading.pollStartTicks / 1000.0;

  for (uint32_t drained = 0; drained < kDrainLimit && serial::CommPortHasInput(ports, port);
       ++drained) {
    (void)serial::CommPortReadChar(ports, port);
  }

  uint8_t received[kFrameLength] = {};
  std::size_t count = 0;
  serial::CommPortSendChar(ports, port, kPollCharacter);

  for (;;) {
    const bool waiting = serial::CommPortHasInput(ports, port);
    if (waiting) received[count++] = static_cast<uint8_t>(serial::CommPortReadChar(ports, port));
    const uint32_t now = platform::GetCurrentTime();
    // Unsigned difference: a wrap of the counter does not stretch the wait.
    const uint32_t elapsed = now - reading.pollStartTicks;
    if (elapsed > kTimeoutMilliseconds) break;
    if (count >= kFrameLength) break;
    // Sleep until a character comes or the time-out is due, whichever is
    // first: a silent meter then costs a wake-up or two, not one a
    // millisecond.
    if (!waiting) serial::CommPortIdle(ports, port, kTimeoutMilliseconds + 1 - elapsed);
  }

  if (count >= kFrameLength) {
    reading.value = DecodeFrame(received);
    std::memcpy(reading.frameCopy, received, kFrameLength);
    reading.frameCopy[kFrameLength] = 0;
    return true;
  }
  FailAcquisition(reading);
  return false;
}

void FailAcquisition(MeterReading& reading) {
  std::memcpy(reading.frameCopy, kFailureText, kFrameCopySize);
}

} // namespace ml::tes2730
