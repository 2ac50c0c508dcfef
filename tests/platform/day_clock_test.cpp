// The time of day from a start and the monotonic time since: it moves on
// evenly, wraps at midnight, and knows its next hundredth.
#include "platform/day_clock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace ml::platform {
namespace {

constexpr uint64_t kSecond = 1'000'000;

uint64_t At(int hour, int minute, int second, int hundredths) {
  return ((uint64_t(hour) * 60 + minute) * 60 + second) * kSecond + hundredths * 10'000u;
}

std::string Text(TimeOfDay t) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u.%02u", t.hour, t.minute, t.second, t.hundredths);
  return text;
}

TEST(DayClock, MovesOnFromTheStartAndWrapsAtMidnight) {
  struct Case {
    uint64_t start;
    uint64_t elapsed;
    const char* expected;
  };
  const Case cases[] = {
      {At(12, 0, 0, 0), 0, "12:00:00.00"},
      {At(12, 0, 0, 0), 9'999, "12:00:00.00"},
      {At(12, 0, 0, 0), 10'000, "12:00:00.01"},
      {At(12, 0, 0, 0), 3'600 * kSecond + 250'000, "13:00:00.25"},
      {At(23, 59, 59, 50), 490'000, "23:59:59.99"},
      {At(23, 59, 59, 50), 500'000, "00:00:00.00"},
      {At(23, 59, 59, 50), 1'200'000, "00:00:00.70"},
      {At(0, 0, 0, 0), kMicrosPerDay, "00:00:00.00"},
      {At(6, 30, 0, 0), 40 * kMicrosPerDay + 1'000'000, "06:30:01.00"}, // a long run
      {At(6, 30, 0, 0), UINT64_MAX, nullptr},                           // still a time of day
  };
  for (const Case& c : cases) {
    const TimeOfDay t = TimeOfDayAt(DayMicros(c.start, c.elapsed));
    if (c.expected != nullptr) {
      EXPECT_EQ(Text(t), c.expected) << c.start << " + " << c.elapsed;
    }
    EXPECT_LT(t.hour, 24);
    EXPECT_LT(t.minute, 60);
    EXPECT_LT(t.second, 60);
    EXPECT_LT(t.hundredths, 100);
  }
}

TEST(DayClock, NeverJumpsWhateverTheWallClockDoes) {
  // Only the start and the time gone by enter: a wall clock put back an hour
  // (summer time ends) or on by minutes (an NTP step) has nothing to act on,
  // so successive readings step by exactly the time between them.
  const uint64_t start = At(2, 59, 59, 90);
  uint64_t previous = DayMicros(start, 0);
  for (uint64_t elapsed = 10'000; elapsed <= 20 * kSecond; elapsed += 10'000) {
    const uint64_t now = DayMicros(start, elapsed);
    EXPECT_EQ(now - previous, 10'000u) << elapsed;
    previous = now;
  }
}

TEST(DayClock, TimeToTheNextHundredth) {
  EXPECT_EQ(MicrosToNextHundredth(At(1, 2, 3, 4)), 10'000u);
  EXPECT_EQ(MicrosToNextHundredth(At(1, 2, 3, 4) + 1), 9'999u);
  EXPECT_EQ(MicrosToNextHundredth(At(1, 2, 3, 4) + 9'999), 1u);
  EXPECT_EQ(MicrosToNextHundredth(kMicrosPerDay - 1), 1u);
}

} // namespace
} // namespace ml::platform
