// The operating-system seam. The drivers were written against the 16-bit
// Windows communications functions, the tick counter, the DOS time of day and
// direct port I/O on the UART; this header stands in for all of them.
// Exactly one backend is linked into a build: Linux, Win32, 16-bit Windows
// (which calls those functions themselves), or the recording fake used by the
// unit tests.
#pragma once

#include <cstdint>

namespace ml::platform {

// Error values of OpenComm. Each failure has its own negative value so that a
// caller (or a person reading a trace) can tell them apart.
enum OpenError : int16_t {
  kOpenBadName = -1,  // not a device name this layer knows ("COM1".."COM4")
  kOpenInUse = -2,    // the port is already open, here or in another process
  kOpenNoDevice = -3, // no device behind the name
  kOpenFailed = -4,   // the device exists but could not be opened or set up
};

// Error value of SetCommState, ReadComm, WriteComm, TransmitCommChar and
// CloseComm for an identifier that names no open port.
constexpr int16_t kBadId = -1;
// Error value of ReadComm, WriteComm and TransmitCommChar on an open port
// whose device failed or went away; GetCommError then says kCommErrorIo.
constexpr int16_t kDeviceFailed = -2;

// Bits of the pending-error word returned by GetCommError.
enum CommErrorBits : int16_t {
  kCommErrorIo = 0x0001,      // the device failed or went away
  kCommErrorOverrun = 0x0002, // input was lost
  kCommErrorParity = 0x0004,  // a character arrived with bad parity
  kCommErrorFrame = 0x0008,   // a character arrived without its stop bit, or a break
};

enum class Parity : uint8_t { kNone, kOdd, kEven, kMark, kSpace };
enum class StopBits : uint8_t { kOne, kOneAndHalf, kTwo };

// Line settings, filled by BuildCommDCB and applied by SetCommState.
struct DCB {
  uint8_t id = 0; // the identifier of the port the settings are for
  uint32_t baudRate = 0;
  uint8_t byteSize = 0; // data bits, 5 to 8
  Parity parity = Parity::kNone;
  StopBits stopBits = StopBits::kOne;
};

struct COMSTAT {
  uint16_t cbInQue = 0;  // bytes received and not yet read
  uint16_t cbOutQue = 0; // bytes queued and not yet sent
};

struct TimeOfDay {
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
  uint8_t hundredths = 0;
};

// Communications. Identifiers are small non-negative numbers: COM1 is 0,
// COM2 is 1, and so on, so that one fits the DCB's id byte.
int16_t OpenComm(const char* deviceName, uint16_t inQueueSize, uint16_t outQueueSize);
// Parses "com1:12,n,7,2" (the two-digit baud abbreviations) or
// "COM1 9600,N,8,1" (the full rate) into *dcb. Returns 0 on success and
// non-zero for text it cannot read, or that names no rate and data size;
// *dcb is then left as it was, so that a fresh DCB, which names no rate,
// is refused by SetCommState.
int16_t BuildCommDCB(const char* settings, DCB* dcb);
// Refuses (kOpenFailed) a DCB without a rate or with a size outside 5 to 8.
int16_t SetCommState(const DCB* dcb);
// Reads at most count bytes without waiting: the number read, 0 when nothing
// waits, or a negative value on a line or device error.
int16_t ReadComm(int16_t id, uint8_t* buffer, int16_t count);
int16_t WriteComm(int16_t id, const uint8_t* buffer, int16_t count);
int16_t TransmitCommChar(int16_t id, char character);
// Returns the pending error bits (0 for none) and, when stat is not null,
// fills the two queue counts.
int16_t GetCommError(int16_t id, COMSTAT* stat);
int16_t CloseComm(int16_t id);

// Sleeps until input may be waiting on the port or maxMilliseconds have gone
// by, whichever comes first. The wait loops of the drivers call this when a
// poll found nothing, so that waiting for the meter costs no processor time.
// It never changes what the next read returns, only when it is made.
// A wait of at most kHundredthMilliseconds also ends when the time of day
// turns to its next hundredth, so that a loop that waits in such steps for a
// deadline on the time of day sees the deadline at once.
constexpr uint32_t kHundredthMilliseconds = 10;
void WaitForInput(int16_t id, uint32_t maxMilliseconds);

// Milliseconds since an arbitrary start, 32 bits wide; it wraps.
uint32_t GetCurrentTime();
// Local time of day with hundredths of a second.
TimeOfDay GetTimeOfDay();

// The UART's modem-control register at 0x3FC (COM1) and 0x2FC (COM2). Bit 0
// is DTR and bit 1 is RTS; writing them sets the lines of the port that is
// open as COM1 or COM2. The other bits are kept in a shadow register.
uint8_t InPortByte(uint16_t address);
void OutPortByte(uint16_t address, uint8_t value);

} // namespace ml::platform
