// The recording fake's own bookkeeping, where a fault would show in the
// tests of the drivers only as a wrong byte much later.
#include "platform/fake/fake_platform.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/comm_mode.h"

namespace ml::fake {
namespace {

std::string ReadAll(int16_t id) {
  std::string out;
  uint8_t byte = 0;
  while (platform::ReadComm(id, &byte, 1) == 1) out += static_cast<char>(byte);
  return out;
}

std::string Bytes(char first, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += static_cast<char>(first + i % 50);
  return out;
}

// As the real backends: an open drops what had arrived, not what is still
// on its way; a failed settings text changes no line.
TEST(FakePort, OpenStartsWithAnEmptyQueue) {
  Reset();
  Feed(0, "old");
  Feed(0, "new", 5000);
  const int16_t id = platform::OpenComm("COM1", 1024, 1024);
  ASSERT_EQ(id, 0);
  EXPECT_EQ(ReadAll(id), "");
  platform::WaitForInput(id, 10);
  EXPECT_EQ(ReadAll(id), "new");

  platform::DCB dcb;
  EXPECT_NE(platform::BuildCommDCB("com1:1?,n,7,2", &dcb), 0);
  dcb.id = 0;
  EXPECT_EQ(platform::SetCommState(&dcb), platform::kOpenFailed);
  EXPECT_FALSE(Fake().ports[0].configured);
}

// Bytes come out in the order they went in while the queue wraps round its
// storage and grows with bytes still in it, and a reset empties it.
TEST(FakeQueue, KeepsOrderThroughWrapAndGrowth) {
  Reset();
  const int16_t id = platform::OpenComm("COM1", 1024, 1024);
  ASSERT_EQ(id, 0);
  Feed(0, Bytes('A', 60));
  uint8_t first[50];
  ASSERT_EQ(platform::ReadComm(id, first, 50), 50);
  EXPECT_EQ(std::string(first, first + 50), Bytes('A', 50));
  Feed(0, Bytes('0', 40));  // wraps
  Feed(0, Bytes('a', 200)); // grows while wrapped
  EXPECT_EQ(Fake().ports[0].input.size(), 250u);
  const std::string expected = Bytes('A', 60).substr(50) + Bytes('0', 40) + Bytes('a', 200);
  const Port copy = Fake().ports[0];
  EXPECT_EQ(ReadAll(id), expected);
  std::string copied;
  for (const Incoming& in : copy.input) copied += static_cast<char>(in.byte);
  EXPECT_EQ(copied, expected);
  Feed(0, "xyz");
  Reset();
  EXPECT_TRUE(Fake().ports[0].input.empty());
}

// BuildCommDCB gives what the settings parser gives, text after text, and
// leaves the DCB alone when the text is wrong.
TEST(FakeSettings, AnswerAsTheParserDoes) {
  Reset();
  const char* texts[] = {"COM2 19200,N,8,1", "COM2 9600,E,7,2", "COM2 19200,N,8,1",
                         "COM2 1234,N,8,1",  "COM2 9600,E,7,2", "COM2 1234,N,8,1",
                         "com1:96,n,8,1",    "COM2 19200,N,8,1"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    platform::DCB expected;
    expected.baudRate = 77;
    const bool ok = platform::ParseCommMode(text, &expected);
    platform::DCB got;
    got.baudRate = 77;
    EXPECT_EQ(platform::BuildCommDCB(text, &got), ok ? 0 : -1);
    EXPECT_EQ(got.id, expected.id);
    EXPECT_EQ(got.baudRate, expected.baudRate);
    EXPECT_EQ(got.byteSize, expected.byteSize);
    EXPECT_EQ(got.parity, expected.parity);
    EXPECT_EQ(got.stopBits, expected.stopBits);
  }
}

} // namespace
} // namespace ml::fake
