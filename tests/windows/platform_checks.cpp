// The Win32 backend of the platform seam, called directly: the settings
// texts as Windows reads them, and a Metex M-3850 simulator on COM1 asked for
// one reading through the communications calls.
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "tests/windows/check.h"

namespace ml::wine {
namespace {

using platform::DCB;
using platform::Parity;
using platform::StopBits;

struct Settings {
  const char* text;
  uint8_t id;
  uint32_t baud;
  uint8_t byteSize;
  StopBits stopBits;
};

void SettingsTexts() {
  // The texts of the single-port link and of the multi-port manager.
  const Settings kAccepted[] = {
      {"com1:12,n,7,2", 0, 1200, 7, StopBits::kTwo},
      {"com2:12,n,7,1", 1, 1200, 7, StopBits::kOne},
      {"COM1 9600,N,8,1", 0, 9600, 8, StopBits::kOne},
      {"COM2 9600,N,8,1", 1, 9600, 8, StopBits::kOne},
      {"COM3 19200,N,8,1", 2, 19200, 8, StopBits::kOne},
  };
  for (const Settings& s : kAccepted) {
    DCB dcb;
    const std::string what = std::string("BuildCommDCB(\"") + s.text + "\")";
    Check(platform::BuildCommDCB(s.text, &dcb) == 0, what + " accepts it");
    Check(dcb.id == s.id, what + " id");
    Check(dcb.baudRate == s.baud, what + " baud " + std::to_string(dcb.baudRate));
    Check(dcb.byteSize == s.byteSize, what + " data bits " + std::to_string(dcb.byteSize));
    Check(dcb.parity == Parity::kNone, what + " parity");
    Check(dcb.stopBits == s.stopBits, what + " stop bits");
  }
  // What the link builds from a one-digit rate keeps the template's '?'.
  for (const char* bad : {"com1:?,n,7,2", "nonsense", ""}) {
    DCB dcb;
    Check(platform::BuildCommDCB(bad, &dcb) != 0,
          std::string("BuildCommDCB rejects \"") + bad + "\"");
  }
}

void PortCalls() {
  using namespace platform;
  Check(OpenComm("COM5", 1024, 1024) == kOpenBadName, "COM5 is not a port");
  const int16_t id = OpenComm("com1", 1024, 1024);
  Check(id == 0, "COM1 opens as id 0, got " + std::to_string(id));
  if (id != 0) return;
  Check(OpenComm("COM1", 1024, 1024) == kOpenInUse, "a second open of COM1 is refused");

  DCB dcb;
  (void)BuildCommDCB("com1:12,n,7,2", &dcb);
  Check(SetCommState(&dcb) == 0, "SetCommState on COM1");
  DCB elsewhere = dcb;
  elsewhere.id = 3;
  Check(SetCommState(&elsewhere) == kBadId, "SetCommState on a port that is not open");

  uint8_t byte = 0xAA;
  const uint32_t before = GetCurrentTime();
  Check(ReadComm(id, &byte, 1) == 0 && byte == 0xAA,
        "a read with nothing waiting returns 0 at once");
  COMSTAT stat;
  Check(GetCommError(id, &stat) == 0 && stat.cbInQue == 0, "no error and nothing waiting");
  WaitForInput(id, 200);
  const uint32_t idle = GetCurrentTime() - before;
  Check(idle >= 150 && idle < 1000, "an idle wait of 200 ms took " + std::to_string(idle) + " ms");

  // The modem-control register: the pseudo-terminal behind COM1 has no
  // lines, so only the shadow changes, and each port has its own.
  OutPortByte(0x3FC, 0x01);
  OutPortByte(0x2FC, 0x02);
  Check(InPortByte(0x3FC) == 0x01, "the register of COM1 reads back what was written");
  Check(InPortByte(0x2FC) == 0x02, "the register of COM2 is its own");
  Check(InPortByte(0x3F8) == 0xFF, "no other register is emulated");

  Check(WriteComm(id, reinterpret_cast<const uint8_t*>("D"), 1) == 1, "the request goes out");
  const uint32_t asked = GetCurrentTime();
  WaitForInput(id, 2000);
  const uint32_t answered = GetCurrentTime() - asked;
  Check(answered < 1000,
        "the wait ends when the reply starts, after " + std::to_string(answered) + " ms");
  char reply[32] = {};
  std::size_t length = 0;
  while (length < 14 && GetCurrentTime() - asked < 2000) {
    const int16_t n = ReadComm(id, reinterpret_cast<uint8_t*>(reply + length), 1);
    Check(n >= 0, "a read fails");
    if (n > 0) {
      length += static_cast<std::size_t>(n);
    } else {
      WaitForInput(id, 10);
    }
  }
  CheckText(reply, "DC  1.234   V\r", "the reply read one byte at a time");

  // TransmitCommChar sends the next request; this time the reply is left to
  // queue up and GetCommError counts it.
  Check(TransmitCommChar(id, 'D') == 0, "TransmitCommChar");
  const uint32_t sent = GetCurrentTime();
  while (GetCommError(id, &stat) == 0 && stat.cbInQue < 14 && GetCurrentTime() - sent < 2000) {
    WaitForInput(id, 50);
  }
  Check(stat.cbInQue == 14,
        "14 bytes wait in the input queue, got " + std::to_string(stat.cbInQue));
  Check(ReadComm(id, reinterpret_cast<uint8_t*>(reply), 20) == 14, "one read takes all 14");

  Check(CloseComm(id) == 0, "CloseComm");
  Check(CloseComm(id) == kBadId, "a second CloseComm names no open port");
  Check(ReadComm(id, &byte, 1) == kBadId, "a read after closing names no open port");
  Check(GetCommError(id, &stat) == kCommErrorIo, "GetCommError after closing");
  const int16_t again = OpenComm("COM1", 1024, 1024);
  Check(again == 0, "COM1 opens again after closing");
  (void)CloseComm(again);
}

void Clocks() {
  const platform::TimeOfDay t = platform::GetTimeOfDay();
  Check(t.hour < 24 && t.minute < 60 && t.second < 60 && t.hundredths < 100,
        "the time of day is in range");
  const uint32_t start = platform::GetCurrentTime();
  platform::WaitForInput(-1, 50); // no port: the time just passes
  const uint32_t waited = platform::GetCurrentTime() - start;
  // The tick counter moves in steps of up to 16 ms.
  Check(waited >= 25 && waited < 1000,
        "a wait without a port took " + std::to_string(waited) + " ms");
}

} // namespace

// COM1 must have a Metex M-3850 simulator behind it that reads "DC  1.234   V".
void PlatformChecks() {
  SettingsTexts();
  Clocks();
  PortCalls();
}

} // namespace ml::wine
