// 16-bit Windows backend of the platform seam: the USER communications
// functions and GetCurrentTime by ordinal, the DOS time of day through
// interrupt 21h, and the UART's modem-control register by port I/O. The
// calls themselves are in entry.asm.
#include <cstdint>

#include "platform/platform.h"

extern "C" {
// The far pointers to USER's functions, in the code segment (entry.asm):
// only their addresses are taken here.
extern const uint8_t Win16User15[], Win16User200[], Win16User201[], Win16User203[], Win16User204[],
    Win16User205[], Win16User206[], Win16User207[], Win16User213[];
uint32_t Win16CallImport(const void* import, const uint16_t* words, uint32_t count);
void Win16DosTime(uint8_t* out);
uint8_t Win16InByte(uint32_t port);
void Win16OutByte(uint32_t port, uint32_t value);
extern uint16_t Win16DataSelector;
}

namespace ml::platform {
namespace {

// USER's functions by ordinal.
const uint8_t* const kGetCurrentTime = Win16User15;
const uint8_t* const kOpenComm = Win16User200;
const uint8_t* const kSetCommState = Win16User201;
const uint8_t* const kGetCommError = Win16User203;
const uint8_t* const kReadComm = Win16User204;
const uint8_t* const kWriteComm = Win16User205;
const uint8_t* const kTransmitCommChar = Win16User206;
const uint8_t* const kCloseComm = Win16User207;
const uint8_t* const kBuildCommDCB = Win16User213;

// The records as USER lays them out.
struct __attribute__((packed)) Dcb16 {
  uint8_t id;
  uint16_t baudRate;
  uint8_t byteSize;
  uint8_t parity;
  uint8_t stopBits;
  uint16_t rlsTimeout;
  uint16_t ctsTimeout;
  uint16_t dsrTimeout;
  uint8_t lineFlags;
  uint8_t flowFlags;
  char xonChar;
  char xoffChar;
  uint16_t xonLimit;
  uint16_t xoffLimit;
  char peChar;
  char eofChar;
  char evtChar;
  uint16_t txDelay;
};
static_assert(sizeof(Dcb16) == 25);

struct __attribute__((packed)) Comstat16 {
  uint8_t status;
  uint16_t cbInQue;
  uint16_t cbOutQue;
};
static_assert(sizeof(Comstat16) == 5);

// What the last BuildCommDCB filled: SetCommState starts from it, so that
// the fields the seam's DCB does not carry keep the values USER chose.
Dcb16 gTemplate;

// A far pointer to library data, as two argument words: selector, then
// offset (PASCAL pushes the selector first). Null stays 0:0.
struct FarWords {
  uint16_t selector;
  uint16_t offset;
};

FarWords Far(const void* p) {
  if (p == nullptr) return {0, 0};
  return {Win16DataSelector, static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p))};
}

template <unsigned N>
uint32_t Call(const uint8_t* function, const uint16_t (&words)[N]) {
  return Win16CallImport(function, words, N);
}

int16_t Result(uint32_t dxax) { return static_cast<int16_t>(dxax & 0xFFFF); }

// USER's error word as the seam's bits: the receive queue's overflow and the
// UART's overrun are lost input, a break counts with the framing errors, and
// everything else (time-outs, a full output queue, a device that failed or
// is not selected, a bad mode) is a failed device.
int16_t SeamErrors(uint16_t user) {
  constexpr uint16_t kReceiveOverflow = 0x0001, kOverrun = 0x0002, kParity = 0x0004,
                     kFrame = 0x0008, kBreak = 0x0010;
  int16_t bits = 0;
  if ((user & (kReceiveOverflow | kOverrun)) != 0) bits |= kCommErrorOverrun;
  if ((user & kParity) != 0) bits |= kCommErrorParity;
  if ((user & (kFrame | kBreak)) != 0) bits |= kCommErrorFrame;
  if ((user & ~(kReceiveOverflow | kOverrun | kParity | kFrame | kBreak)) != 0) {
    bits |= kCommErrorIo;
  }
  return bits;
}

} // namespace

int16_t OpenComm(const char* deviceName, uint16_t inQueueSize, uint16_t outQueueSize) {
  const FarWords name = Far(deviceName);
  return Result(Call(kOpenComm, {name.selector, name.offset, inQueueSize, outQueueSize}));
}

int16_t BuildCommDCB(const char* settings, DCB* dcb) {
  const FarWords text = Far(settings);
  const FarWords record = Far(&gTemplate);
  const int16_t result =
      Result(Call(kBuildCommDCB, {text.selector, text.offset, record.selector, record.offset}));
  if (result != 0) return result;
  dcb->id = gTemplate.id;
  dcb->baudRate = gTemplate.baudRate;
  dcb->byteSize = gTemplate.byteSize;
  dcb->parity = gTemplate.parity <= 4 ? static_cast<Parity>(gTemplate.parity) : Parity::kNone;
  dcb->stopBits =
      gTemplate.stopBits <= 2 ? static_cast<StopBits>(gTemplate.stopBits) : StopBits::kOne;
  return 0;
}

int16_t SetCommState(const DCB* dcb) {
  // Rates above 16 bits have no place in this record.
  if (dcb->baudRate > 0xFFFF) return -1;
  gTemplate.id = dcb->id;
  gTemplate.baudRate = static_cast<uint16_t>(dcb->baudRate);
  gTemplate.byteSize = dcb->byteSize;
  gTemplate.parity = static_cast<uint8_t>(dcb->parity);
  gTemplate.stopBits = static_cast<uint8_t>(dcb->stopBits);
  const FarWords record = Far(&gTemplate);
  return Result(Call(kSetCommState, {record.selector, record.offset}));
}

int16_t ReadComm(int16_t id, uint8_t* buffer, int16_t count) {
  const FarWords to = Far(buffer);
  const int16_t result = Result(Call(kReadComm, {static_cast<uint16_t>(id), to.selector, to.offset,
                                                 static_cast<uint16_t>(count)}));
  // USER holds further reads until the error is fetched; the seam reports
  // the error once, as this negative count.
  if (result < 0) (void)GetCommError(id, nullptr);
  return result;
}

int16_t WriteComm(int16_t id, const uint8_t* buffer, int16_t count) {
  const FarWords from = Far(buffer);
  return Result(Call(kWriteComm, {static_cast<uint16_t>(id), from.selector, from.offset,
                                  static_cast<uint16_t>(count)}));
}

int16_t TransmitCommChar(int16_t id, char character) {
  return Result(Call(kTransmitCommChar, {static_cast<uint16_t>(id),
                                         static_cast<uint16_t>(static_cast<uint8_t>(character))}));
}

int16_t GetCommError(int16_t id, COMSTAT* stat) {
  Comstat16 raw{};
  const FarWords to = Far(&raw);
  const uint32_t errors = Call(kGetCommError, {static_cast<uint16_t>(id), to.selector, to.offset});
  if (stat != nullptr) {
    stat->cbInQue = raw.cbInQue;
    stat->cbOutQue = raw.cbOutQue;
  }
  return SeamErrors(static_cast<uint16_t>(errors & 0xFFFF));
}

int16_t CloseComm(int16_t id) { return Result(Call(kCloseComm, {static_cast<uint16_t>(id)})); }

// Windows 3.x gives a library no way to sleep: a wait is a loop of polls,
// as the drivers make it.
void WaitForInput(int16_t /*id*/, uint32_t /*maxMilliseconds*/) {}

uint32_t GetCurrentTime() {
  const uint16_t none[1] = {0};
  return Win16CallImport(kGetCurrentTime, none, 0);
}

TimeOfDay GetTimeOfDay() {
  uint8_t t[4];
  Win16DosTime(t);
  return {t[0], t[1], t[2], t[3]};
}

uint8_t InPortByte(uint16_t address) { return Win16InByte(address); }

void OutPortByte(uint16_t address, uint8_t value) { Win16OutByte(address, value); }

} // namespace ml::platform
