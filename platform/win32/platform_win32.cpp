// Win32 backend of the platform seam: the COM ports through the Win32
// communications functions, the clocks through GetTickCount (the time of day
// through the local time at load moved on by GetTickCount64),
// and DTR and RTS of the emulated modem-control register through
// EscapeCommFunction.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// windows.h takes two of this seam's names for macros of its own.
#undef GetCurrentTime
#undef BuildCommDCB

#include "platform/day_clock.h"
#include "platform/platform.h"
#include "platform/real_ports.h"

namespace ml::platform {
namespace {

// Local time of day in microseconds since midnight, from the wall clock.
uint64_t WallDayMicros() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  const uint64_t second = now.wSecond > 59 ? 59 : now.wSecond; // a leap second
  const uint64_t seconds = (uint64_t{now.wHour} * 60 + now.wMinute) * 60 + second;
  return seconds * 1'000'000u + uint64_t{now.wMilliseconds} * 1000u;
}

// The wall time of day once, at load, and the tick count at that moment;
// the time of day moves on from there with the tick count, so that a step
// of the wall clock never shows in a wait.
struct DayStart {
  uint64_t dayMicros;
  uint64_t tickMilliseconds;
};
const DayStart gDayStart = {WallDayMicros(), GetTickCount64()};

// A write gives up after this long and reports what went out, so that a line
// held by a stuck peer cannot hold the host.
constexpr DWORD kWriteTimeoutMs = 1000;

// The ids the drivers hold are indices into this table (COM1 is 0), small
// enough for the DCB's id byte; the handles stay here.
struct Port {
  HANDLE handle = nullptr; // null: not open
  // Line errors that ClearCommError handed over to a read or a wait, kept
  // until GetCommError reports them.
  DWORD errors = 0;
};

Port gPorts[kPortCount];

Port* PortFor(int16_t id) {
  if (id < 0 || id >= kPortCount || gPorts[id].handle == nullptr) return nullptr;
  return &gPorts[id];
}

// The device part of a settings text, "com1:" or "COM1 ": the port index or
// -1.
int PortIndexOfSettings(const char* text) {
  char device[5] = {};
  for (int i = 0; i < 4 && text[i] != '\0'; ++i) device[i] = text[i];
  return PortIndexFromName(device);
}

BYTE WinParity(Parity parity) {
  switch (parity) {
  case Parity::kNone: return NOPARITY;
  case Parity::kOdd: return ODDPARITY;
  case Parity::kEven: return EVENPARITY;
  case Parity::kMark: return MARKPARITY;
  case Parity::kSpace: return SPACEPARITY;
  }
  return NOPARITY;
}

Parity FromWinParity(BYTE parity) {
  switch (parity) {
  case ODDPARITY: return Parity::kOdd;
  case EVENPARITY: return Parity::kEven;
  case MARKPARITY: return Parity::kMark;
  case SPACEPARITY: return Parity::kSpace;
  default: return Parity::kNone;
  }
}

StopBits FromWinStopBits(BYTE stopBits) {
  switch (stopBits) {
  case ONE5STOPBITS: return StopBits::kOneAndHalf;
  case TWOSTOPBITS: return StopBits::kTwo;
  default: return StopBits::kOne;
  }
}

BYTE WinStopBits(StopBits stopBits) {
  switch (stopBits) {
  case StopBits::kOne: return ONESTOPBIT;
  case StopBits::kOneAndHalf: return ONE5STOPBITS;
  case StopBits::kTwo: return TWOSTOPBITS;
  }
  return ONESTOPBIT;
}

int16_t ErrorBits(DWORD errors) {
  int16_t bits = 0;
  if ((errors & (CE_OVERRUN | CE_RXOVER)) != 0) bits |= kCommErrorOverrun;
  if ((errors & CE_RXPARITY) != 0) bits |= kCommErrorParity;
  if ((errors & (CE_FRAME | CE_BREAK)) != 0) bits |= kCommErrorFrame;
  if ((errors & ~static_cast<DWORD>(CE_OVERRUN | CE_RXOVER | CE_RXPARITY | CE_FRAME | CE_BREAK)) !=
      0) {
    bits |= kCommErrorIo;
  }
  return bits;
}

uint16_t Clamp16(DWORD value) { return static_cast<uint16_t>(value > 0xFFFF ? 0xFFFF : value); }

// What waits in the input queue; -1 when the device does not answer.
long InputWaiting(Port& port) {
  DWORD errors = 0;
  ::COMSTAT stat{};
  if (!ClearCommError(port.handle, &errors, &stat)) return -1;
  port.errors |= errors;
  return static_cast<long>(stat.cbInQue);
}

} // namespace

void ApplyModemLines(int index, uint8_t value) {
  Port* port = PortFor(static_cast<int16_t>(index));
  if (port == nullptr) return;
  // A pseudo-terminal under Wine has no modem lines and refuses these calls.
  (void)EscapeCommFunction(port->handle, (value & kDtrBit) ? SETDTR : CLRDTR);
  (void)EscapeCommFunction(port->handle, (value & kRtsBit) ? SETRTS : CLRRTS);
}

int16_t OpenComm(const char* deviceName, uint16_t inQueueSize, uint16_t outQueueSize) {
  const int index = PortIndexFromName(deviceName);
  if (index < 0) return kOpenBadName;
  Port& port = gPorts[index];
  if (port.handle != nullptr) return kOpenInUse;

  char path[] = "\\\\.\\COM1";
  path[sizeof path - 2] = static_cast<char>('1' + index);
  const HANDLE handle =
      CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    switch (GetLastError()) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return kOpenInUse;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return kOpenNoDevice;
    default: return kOpenFailed;
    }
  }
  ::DCB state{};
  state.DCBlength = sizeof state;
  // Reads return at once with what has arrived, as ReadComm did.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.WriteTotalTimeoutConstant = kWriteTimeoutMs;
  if (!GetCommState(handle, &state) || !SetCommTimeouts(handle, &timeouts)) {
    CloseHandle(handle); // not a communications device
    return kOpenFailed;
  }
  (void)SetupComm(handle, inQueueSize, outQueueSize);
  port.handle = handle;
  return static_cast<int16_t>(index);
}

int16_t BuildCommDCB(const char* settings, DCB* dcb) {
  if (settings == nullptr || dcb == nullptr) return -1;
  // Windows reads the mode syntax itself, both "com1:12,n,7,2" and
  // "COM1 9600,N,8,1".
  ::DCB parsed{};
  parsed.DCBlength = sizeof parsed;
  if (!BuildCommDCBA(settings, &parsed)) return -1;
  // Windows takes a text without a rate or a size (even an empty one) as a
  // change of nothing; here a settings text must say the line's format.
  if (parsed.BaudRate == 0 || parsed.ByteSize < 5 || parsed.ByteSize > 8) return -1;
  *dcb = DCB{};
  const int index = PortIndexOfSettings(settings);
  dcb->id = static_cast<uint8_t>(index < 0 ? 0 : index);
  dcb->baudRate = parsed.BaudRate;
  dcb->byteSize = parsed.ByteSize;
  dcb->parity = FromWinParity(parsed.Parity);
  dcb->stopBits = FromWinStopBits(parsed.StopBits);
  return 0;
}

int16_t SetCommState(const DCB* dcb) {
  if (dcb == nullptr) return kBadId;
  Port* port = PortFor(dcb->id);
  if (port == nullptr) return kBadId;
  if (dcb->baudRate == 0 || dcb->byteSize < 5 || dcb->byteSize > 8) return kOpenFailed;
  ::DCB state{};
  state.DCBlength = sizeof state;
  if (!GetCommState(port->handle, &state)) return kOpenFailed;
  state.BaudRate = dcb->baudRate;
  state.ByteSize = dcb->byteSize;
  state.Parity = WinParity(dcb->parity);
  state.StopBits = WinStopBits(dcb->stopBits);
  state.fBinary = TRUE;
  state.fParity = dcb->parity != Parity::kNone;
  // No flow control and no character handling, as on Linux. DTR and RTS
  // keep their mode; the modem-control register moves them.
  state.fOutxCtsFlow = FALSE;
  state.fOutxDsrFlow = FALSE;
  state.fDsrSensitivity = FALSE;
  state.fOutX = FALSE;
  state.fInX = FALSE;
  state.fErrorChar = FALSE;
  state.fNull = FALSE;
  state.fAbortOnError = FALSE;
  if (state.fDtrControl == DTR_CONTROL_HANDSHAKE) state.fDtrControl = DTR_CONTROL_ENABLE;
  if (state.fRtsControl != RTS_CONTROL_DISABLE) state.fRtsControl = RTS_CONTROL_ENABLE;
  return ::SetCommState(port->handle, &state) ? 0 : kOpenFailed;
}

int16_t ReadComm(int16_t id, uint8_t* buffer, int16_t count) {
  Port* port = PortFor(id);
  if (port == nullptr || buffer == nullptr || count < 0) return kBadId;
  // Ask for no more than has arrived, so that the read cannot wait even on a
  // device that does not honour the time-outs.
  const long waiting = InputWaiting(*port);
  if (waiting < 0) return kDeviceFailed;
  const DWORD wanted = static_cast<DWORD>(waiting < count ? waiting : count);
  if (wanted == 0) return 0;
  DWORD n = 0;
  if (!ReadFile(port->handle, buffer, wanted, &n, nullptr)) return kDeviceFailed;
  return static_cast<int16_t>(n);
}

int16_t WriteComm(int16_t id, const uint8_t* buffer, int16_t count) {
  Port* port = PortFor(id);
  if (port == nullptr || buffer == nullptr || count < 0) return kBadId;
  if (count == 0) return 0;
  DWORD n = 0;
  // A write that timed out reports the count that went out.
  if (!WriteFile(port->handle, buffer, static_cast<DWORD>(count), &n, nullptr) && n == 0) {
    return kDeviceFailed;
  }
  return static_cast<int16_t>(n);
}

int16_t TransmitCommChar(int16_t id, char character) {
  Port* port = PortFor(id);
  if (port == nullptr) return kBadId;
  return ::TransmitCommChar(port->handle, character) ? 0 : kDeviceFailed;
}

int16_t GetCommError(int16_t id, COMSTAT* stat) {
  if (stat != nullptr) *stat = COMSTAT{};
  Port* port = PortFor(id);
  if (port == nullptr) return kCommErrorIo;
  DWORD errors = 0;
  ::COMSTAT winStat{};
  if (!ClearCommError(port->handle, &errors, &winStat)) return kCommErrorIo;
  if (stat != nullptr) {
    stat->cbInQue = Clamp16(winStat.cbInQue);
    stat->cbOutQue = Clamp16(winStat.cbOutQue);
  }
  errors |= port->errors;
  port->errors = 0;
  return ErrorBits(errors);
}

int16_t CloseComm(int16_t id) {
  Port* port = PortFor(id);
  if (port == nullptr) return kBadId;
  CloseHandle(port->handle);
  *port = Port{};
  return 0;
}

void WaitForInput(int16_t id, uint32_t maxMilliseconds) {
  // The short wait of a loop that watches the time of day ends as the
  // hundredth turns over, so that the loop sees its deadline at once.
  const bool watchHundredth = maxMilliseconds <= kHundredthMilliseconds;
  const uint8_t hundredth = GetTimeOfDay().hundredths;
  Port* port = PortFor(id);
  // Polls the input queue every millisecond. A wait on the port itself
  // (WaitCommEvent) would wake sooner on Windows, but under Wine a cancelled
  // wait leaves the process unable to load a library again.
  const DWORD start = GetTickCount();
  for (;;) {
    const long waiting = port != nullptr ? InputWaiting(*port) : 0;
    if (waiting > 0) return;
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= maxMilliseconds) return;
    if (watchHundredth && GetTimeOfDay().hundredths != hundredth) return;
    // A device that went away must not make the caller spin.
    Sleep(waiting < 0 && !watchHundredth ? maxMilliseconds - elapsed : 1);
  }
}

uint32_t GetCurrentTime() { return GetTickCount(); }

TimeOfDay GetTimeOfDay() {
  const uint64_t elapsedMicros = (GetTickCount64() - gDayStart.tickMilliseconds) * 1000u;
  return TimeOfDayAt(DayMicros(gDayStart.dayMicros, elapsedMicros));
}

} // namespace ml::platform
