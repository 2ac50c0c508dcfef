/*
 * Checks how ParseCommMode turns a mode text into the fields of a DCB, and which texts it refuses.
 * One table pairs accepted texts with the port id, baud rate, data bits, parity and stop bits
 * expected of them. The other holds texts that are each wrong in some way, such as a missing
 * field, a value out of range or trailing characters. The last test feeds a number far too long
 * for any integer.
 */
#include "platform/comm_mode.h"

#include <gtest/gtest.h>

#include <string>

namespace ml::platform {
namespace {

TEST(CommMode, ReadsBothForms) {
  struct Case {
    const char* text;
    uint8_t id;
    uint32_t baud;
    uint8_t bits;
    Parity parity;
    StopBits stop;
  };
  // The id is the COM number less one. After a colon the baud rate is a two-digit short form: 11
  // gives 110, 12 gives 1200, 19 gives 19200. After a blank it is written in full.
  const Case cases[] = {
      {"com1:12,n,7,2", 0, 1200, 7, Parity::kNone, StopBits::kTwo},
      {"com2:12,n,7,1", 1, 1200, 7, Parity::kNone, StopBits::kOne},
      {"COM1 9600,N,8,1", 0, 9600, 8, Parity::kNone, StopBits::kOne},
      {"COM3 19200,N,8,1", 2, 19200, 8, Parity::kNone, StopBits::kOne},
      {"com1:96,e,8,1", 0, 9600, 8, Parity::kEven, StopBits::kOne},
      {"com1:11,o,7,1.5", 0, 110, 7, Parity::kOdd, StopBits::kOneAndHalf},
      {"com4:19,s,5,2", 3, 19200, 5, Parity::kSpace, StopBits::kTwo},
      {"COM2 110,M,6,1", 1, 110, 6, Parity::kMark, StopBits::kOne},
  };
  for (const Case& c : cases) {
    DCB dcb;
    // ASSERT stops here on failure, because the fields of an unparsed DCB would say nothing.
    ASSERT_TRUE(ParseCommMode(c.text, &dcb)) << c.text;
    EXPECT_EQ(dcb.id, c.id) << c.text;
    EXPECT_EQ(dcb.baudRate, c.baud) << c.text;
    EXPECT_EQ(dcb.byteSize, c.bits) << c.text;
    EXPECT_EQ(dcb.parity, c.parity) << c.text;
    EXPECT_EQ(dcb.stopBits, c.stop) << c.text;
  }
}

TEST(CommMode, RejectsWhatItCannotRead) {
  const char* bad[] = {
      "",
      "com",
      "com1",
      "com1:",
      "com0:12,n,7,2",
      "lpt1:12,n,7,2",
      "com1:13,n,7,2",
      "com1:12,x,7,2",
      "com1:12,n,9,2",
      "com1:12,n,4,2",
      "com1:12,n,7,3",
      "com1:12,n,7,",
      "com1:12,n,7,2,",
      "com1:12,n,7,2x",
      "com1:1?,n,7,2",
      "com1:9?,n,7,1",
      "COM1 9601,N,8,1",
      "COM1 99999999999999999999,N,8,1",
      "com1:12;n;7;2",
      "com1:12,n,7,1.4",
  };
  for (const char* text : bad) {
    DCB dcb;
    EXPECT_FALSE(ParseCommMode(text, &dcb)) << text;
  }
  // A null text must be refused before the DCB pointer is used, as that is null too.
  EXPECT_FALSE(ParseCommMode(nullptr, nullptr));
}

TEST(CommMode, LongTextIsRejectedWithoutOverflow) {
  const std::string text = "com1:" + std::string(100000, '9') + ",n,7,2";
  DCB dcb;
  EXPECT_FALSE(ParseCommMode(text.c_str(), &dcb));
}

} // namespace
} // namespace ml::platform
