#include <gtest/gtest.h>

#include "sim/m3850_sim.h"
#include "tests/support/e2e.h"

namespace ml::test {
namespace {

TEST(M3850EndToEnd, Tansy1ReadsTheSimulator) {
  sim::M3850Simulator meter;
  meter.SetReading({"DC", " -1.234", "  mV"});
  MapPort(1, meter.DevicePath());
  auto library = Load("tansy1");
  const host::Functions& f = library->functions();
  EXPECT_DOUBLE_EQ(f.EAD(0), -0.001234);
  EXPECT_EQ(f.EA(0), 0);
  EXPECT_STREQ(f.NEA(0), " volts   ");
}

} // namespace
} // namespace ml::test
