/*
 * Checks the port table functions by the platform calls they make and the row they leave behind.
 * Each case arranges a state unrecorded, performs one action recorded, then compares the result,
 * the whole log and port 2's row. Separate tests cover the settings texts and the independence of
 * the four rows. Port numbers count from 1, while table rows and the fake's ports count from 0.
 */
#include "serial/manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/fake/fake_platform.h"
#include "tests/support/calls.h"

namespace ml::serial {
namespace {

// Port 2's row: COM2 is the fake's port 1, whose handle is 1.
struct Row {
  bool open;
  int16_t handle;
  uint16_t inQueue;
  uint16_t outQueue;
};
// This is what a zeroed table holds. Handle 0 is also COM1's real handle, so only the flag tells
// that a row is closed.
constexpr Row kClosed = {false, 0, 0, 0};
// The sizes are the 100 and 100 passed by OpenCom2, so a refused second open with 50 and 60 would
// show here if it overwrote them.
constexpr Row kOpen = {true, 1, 100, 100};
constexpr Row kClosedAfterUse = {false, 1, 100, 100}; // closing clears only the flag

struct Case {
  const char* what;
  void (*arrange)(PortTable&); // not recorded
  int (*act)(PortTable&);      // its result as a number, 0 for none
  int result;
  // The whole log in order: an extra, missing or swapped call fails the case, and an empty list
  // means the platform was not called at all.
  std::vector<fake::Call> calls;
  Row row;
};

void Nothing(PortTable&) {}
// A failed ASSERT_TRUE returns from this helper only; the case that called it still runs on.
void OpenCom2(PortTable& t) { ASSERT_TRUE(CommPortOpen(t, 2, 100, 100)); }
void OpenCom2Waiting(PortTable& t) {
  OpenCom2(t);
  // The input is fed after the open because an open drops whatever had already arrived.
  fake::Feed(1, "A");
}
// Plain char may be signed; the cast maps bytes from 0x80 up to 128 to 255 instead of negative
// numbers.
int Uint(char c) { return static_cast<uint8_t>(c); }

const Case kCases[] = {
    // Port numbers outside 1 to 4 touch nothing.
    {"open port 0",
     Nothing,
     [](PortTable& t) { return int{CommPortOpen(t, 0, 100, 100)}; },
     0,
     {},
     kClosed},
    {"open port 5",
     Nothing,
     [](PortTable& t) { return int{CommPortOpen(t, 5, 100, 100)}; },
     0,
     {},
     kClosed},
    {"probe port 0", Nothing, [](PortTable&) { return int{CommPortProbe(0)}; }, 0, {}, kClosed},
    {"read port 5",
     Nothing,
     [](PortTable& t) { return Uint(CommPortReadChar(t, 5)); },
     0,
     {},
     kClosed},
    {"send to port 5",
     Nothing,
     [](PortTable& t) {
       // The row compared is port 2's, so for a bad port number the empty log is the main sign
       // that the call was refused.
       CommPortSendChar(t, 5, 'A');
       return 0;
     },
     0,
     {},
     kClosed},
    {"input on port 0",
     Nothing,
     [](PortTable& t) { return int{CommPortHasInput(t, 0)}; },
     0,
     {},
     kClosed},
    {"set up port 5",
     Nothing,
     [](PortTable& t) {
       CommPortSetup(t, 5, 9600, 8, 'N', 1);
       return 0;
     },
     0,
     {},
     kClosed},

    // Opening.
    {"probe COM3 opens nothing",
     Nothing,
     [](PortTable&) { return int{CommPortProbe(3)}; },
     1,
     {call::BuildCommDCB("COM3 19200,N,8,1")},
     kClosed},
    {"open a free COM2",
     Nothing,
     [](PortTable& t) { return int{CommPortOpen(t, 2, 100, 100)}; },
     1,
     {call::BuildCommDCB("COM2 19200,N,8,1"), call::OpenComm("COM2", 100, 100, 1)},
     kOpen},
    {"second open keeps the row",
     OpenCom2,
     [](PortTable& t) { return int{CommPortOpen(t, 2, 50, 60)}; },
     0,
     {},
     kOpen},
    {"open a missing COM2",
     [](PortTable&) { fake::Fake().ports[1].present = false; },
     [](PortTable& t) { return int{CommPortOpen(t, 2, 100, 100)}; },
     0,
     {call::BuildCommDCB("COM2 19200,N,8,1"), call::OpenComm("COM2", 100, 100, -3)},
     kClosed},
    {"open a COM2 in use",
     [](PortTable&) { fake::Fake().ports[1].busy = true; },
     [](PortTable& t) { return int{CommPortOpen(t, 2, 100, 100)}; },
     0,
     {call::BuildCommDCB("COM2 19200,N,8,1"), call::OpenComm("COM2", 100, 100, -2)},
     kClosed},
    {"reopen after a close",
     [](PortTable& t) {
       // Both calls go unrecorded, so the log shows only the second open. The old handle and sizes
       // still in the row do not block it, because the cleared flag decides.
       OpenCom2(t);
       CommPortClose(t, 2);
     },
     [](PortTable& t) { return int{CommPortOpen(t, 2, 100, 100)}; },
     1,
     {call::BuildCommDCB("COM2 19200,N,8,1"), call::OpenComm("COM2", 100, 100, 1)},
     kOpen},

    // Line settings: the parity letter upper-cased, a-z only; rate unpadded.
    {"set up COM2",
     OpenCom2,
     [](PortTable& t) {
       CommPortSetup(t, 2, 9600, 8, 'n', 1);
       return 0;
     },
     0,
     {call::BuildCommDCB("COM2 9600,N,8,1"), call::SetCommState(1, 9600, 8, "N1")},
     kOpen},
    {"set up a full rate",
     OpenCom2,
     [](PortTable& t) {
       // 115200 does not fit in 16 bits and would come out as 49664 if it were narrowed on the
       // way.
       CommPortSetup(t, 2, 115200, 7, 'e', 2);
       return 0;
     },
     0,
     {call::BuildCommDCB("COM2 115200,E,7,2"), call::SetCommState(1, 115200, 7, "E2")},
     kOpen},
    {"only a-z are upper-cased",
     OpenCom2,
     [](PortTable& t) {
       // The brace is the character right after z, so it tests the upper end of the range. The
       // parser refuses the text, and SetCommState is not reached.
       CommPortSetup(t, 2, 9600, 8, '{', 1);
       return 0;
     },
     0,
     {call::BuildCommDCB("COM2 9600,{,8,1", -1)},
     kOpen},
    {"rejected settings stop",
     OpenCom2,
     [](PortTable& t) {
       // BuildCommDCB answers -1 for this rate, so SetCommState is skipped and the line keeps its
       // settings. The row stays open.
       CommPortSetup(t, 2, 1234, 8, 'N', 1);
       return 0;
     },
     0,
     {call::BuildCommDCB("COM2 1234,N,8,1", -1)},
     kOpen},
    {"set up a closed port",
     Nothing,
     [](PortTable& t) {
       CommPortSetup(t, 2, 9600, 8, 'n', 1);
       return 0;
     },
     0,
     {},
     kClosed},

    // Reading.
    {"read a waiting character",
     OpenCom2Waiting,
     [](PortTable& t) { return Uint(CommPortReadChar(t, 2)); },
     'A',
     {call::GetCommError(1, 1, 0), call::ReadComm(1, 1, 1, "A")},
     kOpen},
    {"read with nothing waiting",
     OpenCom2,
     [](PortTable& t) { return Uint(CommPortReadChar(t, 2)); },
     0,
     {call::GetCommError(1, 0, 0)},
     kOpen},
    {"read meets a line error",
     [](PortTable& t) {
       OpenCom2Waiting(t);
       // The error is reported together with a count of 1, and it wins: the function returns 0
       // without calling ReadComm, so the character is not taken.
       fake::Fake().ports[1].pendingError = platform::kCommErrorOverrun;
     },
     [](PortTable& t) { return Uint(CommPortReadChar(t, 2)); },
     0,
     {call::GetCommError(1, 1, 0, 2)},
     kOpen},
    {"read fails",
     [](PortTable& t) {
       OpenCom2Waiting(t);
       // The count promises a character but the read itself fails. The answer is 0, the same as
       // with nothing waiting, so a caller cannot tell the two apart.
       fake::Fake().ports[1].readError = -1;
     },
     [](PortTable& t) { return Uint(CommPortReadChar(t, 2)); },
     0,
     {call::GetCommError(1, 1, 0), call::ReadComm(1, 1, -1)},
     kOpen},
    {"read a closed port",
     [](PortTable&) { fake::Feed(1, "A"); },
     [](PortTable& t) { return Uint(CommPortReadChar(t, 2)); },
     0,
     {},
     kClosed},

    // Input waiting.
    {"input waits",
     OpenCom2Waiting,
     [](PortTable& t) { return int{CommPortHasInput(t, 2)}; },
     1,
     {call::GetCommError(1, 1, 0)},
     kOpen},
    {"no input waits",
     OpenCom2,
     [](PortTable& t) { return int{CommPortHasInput(t, 2)}; },
     0,
     {call::GetCommError(1, 0, 0)},
     kOpen},
    {"input behind a line error",
     [](PortTable& t) {
       OpenCom2Waiting(t);
       // One byte is counted, yet the answer is no input, since a reported error outweighs the
       // count.
       fake::Fake().ports[1].pendingError = platform::kCommErrorIo;
     },
     [](PortTable& t) { return int{CommPortHasInput(t, 2)}; },
     0,
     {call::GetCommError(1, 1, 0, 1)},
     kOpen},
    {"closed COM2 ignores input on COM1 and COM2",
     [](PortTable& t) {
       // COM2's closed row holds handle 0, which is COM1's. Code that skipped the flag would query
       // COM1, find the A and answer 1.
       ASSERT_TRUE(CommPortOpen(t, 1, 100, 100));
       fake::Feed(0, "A");
       fake::Feed(1, "B");
     },
     [](PortTable& t) { return int{CommPortHasInput(t, 2)}; },
     0,
     {},
     kClosed},

    // Sending: the room test compares unsigned counts with the row's size.
    {"send with room",
     [](PortTable& t) {
       OpenCom2(t);
       // The last free place: 99 is below the row's size of 100, so the character goes out.
       fake::Fake().ports[1].outQueue = 99;
     },
     [](PortTable& t) {
       CommPortSendChar(t, 2, 'A');
       return 0;
     },
     0,
     {call::GetCommError(1, 0, 99), call::TransmitCommChar(1, '\x41')},
     kOpen},
    {"send to a full queue",
     [](PortTable& t) {
       OpenCom2(t);
       // 100 is not below 100, so there is no room. The character is dropped after a single query,
       // with no wait and no retry.
       fake::Fake().ports[1].outQueue = 100;
     },
     [](PortTable& t) {
       CommPortSendChar(t, 2, 'A');
       return 0;
     },
     0,
     {call::GetCommError(1, 0, 100)},
     kOpen},
    {"send to a queue above 0x7FFF",
     [](PortTable& t) {
       OpenCom2(t);
       // Read as a signed 16-bit number, 0x8000 is -32768, which is below 100 and would let the
       // character through. Unsigned it is 32768, and the send is refused.
       fake::Fake().ports[1].outQueue = 0x8000;
     },
     [](PortTable& t) {
       CommPortSendChar(t, 2, 'A');
       return 0;
     },
     0,
     {call::GetCommError(1, 0, 32768)},
     kOpen},
    {"send meets a line error",
     [](PortTable& t) {
       OpenCom2(t);
       // The output queue is empty, so room is not the obstacle here; the reported error alone
       // stops the send.
       fake::Fake().ports[1].pendingError = platform::kCommErrorOverrun;
     },
     [](PortTable& t) {
       CommPortSendChar(t, 2, 'A');
       return 0;
     },
     0,
     {call::GetCommError(1, 0, 0, 2)},
     kOpen},
    {"send to a closed port",
     Nothing,
     [](PortTable& t) {
       CommPortSendChar(t, 2, 'A');
       return 0;
     },
     0,
     {},
     kClosed},

    // Closing.
    {"close COM2",
     OpenCom2,
     [](PortTable& t) {
       CommPortClose(t, 2);
       return 0;
     },
     0,
     {call::CloseComm(1)},
     kClosedAfterUse},
    {"failed close keeps the row open",
     [](PortTable& t) {
       OpenCom2(t);
       // The flag is cleared only when CloseComm succeeds, so the row goes on matching a port that
       // is still held.
       fake::Fake().ports[1].closeResult = -1;
     },
     [](PortTable& t) {
       CommPortClose(t, 2);
       return 0;
     },
     0,
     {call::CloseComm(1, -1)},
     kOpen},
    {"open after a failed close",
     [](PortTable& t) {
       OpenCom2(t);
       fake::Fake().ports[1].closeResult = -1;
       // This close fails and leaves the flag set, so the open that follows is refused from the
       // table alone, before the platform is asked.
       CommPortClose(t, 2);
     },
     [](PortTable& t) { return int{CommPortOpen(t, 2, 100, 100)}; },
     0,
     {},
     kOpen},
    {"close a closed port",
     Nothing,
     [](PortTable& t) {
       CommPortClose(t, 2);
       return 0;
     },
     0,
     {},
     kClosed},

    // Idling reads nothing.
    {"idle on COM2",
     OpenCom2Waiting,
     [](PortTable& t) {
       // A byte is already waiting, but the log must show the wait alone, without GetCommError or
       // ReadComm.
       CommPortIdle(t, 2, 5);
       return 0;
     },
     0,
     {call::WaitForInput(1, 5)},
     kOpen},
    {"idle on a closed port",
     Nothing,
     [](PortTable& t) {
       // The wait gets -1 and not the row's stored 0, which would wait on COM1. The call is still
       // made, so it is left to the platform to pass the time.
       CommPortIdle(t, 2, 5);
       return 0;
     },
     0,
     {call::WaitForInput(-1, 5)},
     kClosed},
};

TEST(Manager, FollowsTheRulesForEachCase) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // The reset comes before arranging, so flags such as a missing port or a failing close do not
    // reach the next case.
    fake::Reset();
    PortTable table{};
    // Recording is off only while arranging; otherwise the opens done there would have to be
    // repeated in the expected calls.
    fake::Fake().record = false;
    c.arrange(table);
    fake::Fake().record = true;
    // The action must run before the checks below, which read the log and the row it leaves.
    EXPECT_EQ(c.act(table), c.result);
    EXPECT_EQ(fake::Fake().log, c.calls);
    EXPECT_EQ(table.open[1], c.row.open);
    EXPECT_EQ(table.handle[1], c.row.handle);
    EXPECT_EQ(table.inQueueSize[1], c.row.inQueue);
    EXPECT_EQ(table.outQueueSize[1], c.row.outQueue);
  }
}

// The texts in full, at the ends of every field's range.
TEST(Manager, BuildsSettingsTexts) {
  struct Setup {
    uint8_t port;
    int32_t baud;
    uint8_t dataBits;
    char parity;
    uint8_t stopBits;
    const char* text;
  };
  // The longest text is the last one, 26 characters and the terminator, so the buffer must hold at
  // least 27. Its rate is written as a subtraction because 2147483648 does not fit in an int.
  const Setup setups[] = {
      {1, 19200, 8, 'n', 1, "COM1 19200,N,8,1"},
      {4, 0, 0, 'E', 0, "COM4 0,E,0,0"},
      {2, 7, 7, 'o', 2, "COM2 7,O,7,2"},
      {3, -1, 9, '{', 10, "COM3 -1,{,9,10"},
      {2, 2147483647, 255, 'z', 255, "COM2 2147483647,Z,255,255"},
      {9, -2147483647 - 1, 255, 'S', 255, "COM9 -2147483648,S,255,255"},
  };
  for (const Setup& s : setups) {
    char text[kSetupTextSize];
    // Filling with x makes a missing terminator show, where a chance zero in the buffer could hide
    // it.
    std::memset(text, 'x', sizeof text);
    // The builder copies numbers as given, with no range check: port 9 and 255 data bits appear in
    // the text unchanged.
    BuildSetupText(text, s.port, s.baud, s.dataBits, s.parity, s.stopBits);
    EXPECT_STREQ(text, s.text);
  }
  char probe[kProbeTextSize];
  BuildProbeText(probe, 3);
  EXPECT_STREQ(probe, "COM3 19200,N,8,1");
}

TEST(Manager, EachPortHasItsOwnRow) {
  fake::Reset();
  PortTable table{};
  for (uint8_t port = 1; port <= 4; ++port) {
    // The sizes differ by port and by direction, 30 and 60 for port 3, so mixed-up rows or swapped
    // queues show in the log.
    EXPECT_TRUE(CommPortOpen(table, port, static_cast<uint16_t>(10 * port),
                             static_cast<uint16_t>(20 * port)));
  }
  EXPECT_THAT(
      fake::CallsOf("OpenComm"),
      ::testing::ElementsAre(call::OpenComm("COM1", 10, 20, 0), call::OpenComm("COM2", 20, 40, 1),
                             call::OpenComm("COM3", 30, 60, 2), call::OpenComm("COM4", 40, 80, 3)));
  // Index 3 is COM4, so port 3 must see nothing while port 4 reads the Z.
  fake::Feed(3, "Z");
  EXPECT_FALSE(CommPortHasInput(table, 3));
  EXPECT_EQ(CommPortReadChar(table, 4), 'Z');
  CommPortClose(table, 3);
  EXPECT_FALSE(table.open[2]);
  // Closing port 3 clears the third flag, and the other three must still be set.
  EXPECT_TRUE(table.open[0] && table.open[1] && table.open[3]);
}

} // namespace
} // namespace ml::serial
