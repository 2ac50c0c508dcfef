// The device behind each COM name.
#include "platform/com_devices.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace ml::platform {
namespace {

// Returns the path even when ComDevicePath reports false, since the default device comes with
// false. The buffer starts uninitialised, so ComDevicePath must end it in every case, out of range
// included.
std::string Device(int com, bool* configured = nullptr) {
  char path[64];
  const bool named = ComDevicePath(com, path, sizeof path);
  if (configured != nullptr) *configured = named;
  return path;
}

TEST(ComDevices, EnvironmentElseTheSerialPortOfThatNumber) {
  // The variables belong to the whole process, so values from the caller's shell are removed
  // first. COM n falls back to ttyS(n-1).
  for (int com = 1; com <= 9; ++com) unsetenv(("METERLINK_COM" + std::to_string(com)).c_str());
  // Starts as true so that the false below must have been written by the call.
  bool configured = true;
  EXPECT_EQ(Device(1, &configured), "/dev/ttyS0");
  EXPECT_FALSE(configured);
  EXPECT_EQ(Device(4), "/dev/ttyS3");
  EXPECT_EQ(Device(9), "/dev/ttyS8");

  setenv("METERLINK_COM2", "/dev/ttyUSB0", 1);
  EXPECT_EQ(Device(2, &configured), "/dev/ttyUSB0");
  EXPECT_TRUE(configured);
  EXPECT_EQ(Device(1), "/dev/ttyS0"); // the others keep their default

  setenv("METERLINK_COM2", "", 1); // empty is unset
  EXPECT_EQ(Device(2, &configured), "/dev/ttyS1");
  EXPECT_FALSE(configured);
}

TEST(ComDevices, OutOfRangeAndShortBuffers) {
  for (int com : {0, -1, 10}) EXPECT_EQ(Device(com), "") << com;
  setenv("METERLINK_COM3", "/dev/serial/by-id/usb-meter-port0", 1);
  char path[8];
  // Eight bytes hold seven characters and the terminator; a cut path still counts as configured.
  EXPECT_TRUE(ComDevicePath(3, path, sizeof path));
  EXPECT_STREQ(path, "/dev/se"); // cut, and still ended
  // Size 0 leaves no room even for the terminator, so the result is false although COM3 is set.
  EXPECT_FALSE(ComDevicePath(3, path, 0));
}

} // namespace
} // namespace ml::platform
