#include "drivers/m3850/m3850.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fake/fake_platform.h"

namespace ml::m3850 {
namespace {

constexpr Build kCom2 = {1, 0x2FC};

class M3850Test : public ::testing::Test {
protected:
  void SetUp() override {
    fake::Reset();
    serial::SerialOpen(link, kCom2.selector, kBaud, kParity, kDataBits, kStopBits);
    fake::Fake().calls.clear();
  }
  serial::SerialLink link;
  State state;
  InterfaceState iface{};
};

TEST_F(M3850Test, ReadsAVoltsReply) {
  fake::Feed(1, "DC -1.234  mV\r");
  EXPECT_DOUBLE_EQ(EAD(state, link, kCom2, 0), -0.001234);
}

} // namespace
} // namespace ml::m3850
