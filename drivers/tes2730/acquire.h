// One exchange with the TES2730: reset the port, poll with a blank, collect
// the five-byte reply within 0.8 s and decode it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drivers/tes2730/decode.h"
#include "serial/manager.h"

namespace ml::tes2730 {

constexpr uint16_t kQueueSize = 100; // receive and transmit queues
constexpr int32_t kBaud = 9600;
constexpr uint8_t kDataBits = 8;
constexpr char kParity = 'N';
constexpr uint8_t kStopBits = 1;
constexpr char kPollCharacter = 0x20;
constexpr uint32_t kTimeoutMilliseconds = 800;
// The drain before the poll takes at most what the line can carry within the
// time-out (a start bit, the data bits and a stop bit a character): on a real
// line at 9600 baud it never gets there, while a source that floods the port
// faster (a pty bridge, a network serial port) cannot hold the call for ever.
constexpr uint32_t kBitsPerCharacter = 1 + kDataBits + kStopBits;
constexpr uint32_t kDrainLimit = kBaud / kBitsPerCharacter * kTimeoutMilliseconds / 1000;
static_assert(kDrainLimit == 768);
constexpr std::size_t kFrameCopySize = 6;
// Its first six characters stand in for the frame after a failure, which
// makes the mode code 'O' (79), a code no table lists.
constexpr char kFailureText[] = "NON CONNECTE !!!!";

// What differs between the COM1 and COM2 builds.
struct Build {
  uint8_t port; // 1 for COM1, 2 for COM2
};

// The outcome of the latest acquisition; all zero at load.
struct MeterReading {
  double pollStart;        // SecondsNow when the latest acquisition began
  uint32_t pollStartTicks; // the same instant as read from the counter
  // The frame and a zero after a success, "NON CO" after a failure, empty
  // (zero) before the first acquisition. Byte 1 is the mode code.
  uint8_t frameCopy[kFrameCopySize];
  double value; // the latest decoded reading; failures keep it
};

// The mode code of the latest acquisition: 79 after a failure.
inline uint8_t ModeCode(const MeterReading& reading) { return reading.frameCopy[1]; }

// CommPortOpen with both queues of 100 bytes, then CommPortSetup for 9600
// baud, 8 data bits, no parity, 1 stop bit. Results are not examined.
void OpenMeterPort(serial::PortTable& ports, uint8_t port);

// True when five bytes arrived within 0.8 s of the start and were decoded.
bool AcquireReading(MeterReading& reading, serial::PortTable& ports, uint8_t port);

// The outcome of a failed acquisition: "NON CO" for the frame, the value kept.
void FailAcquisition(MeterReading& reading);

} // namespace ml::tes2730
