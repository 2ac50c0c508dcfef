// The time of day as the drivers see it: the local wall time of day taken
// once, at load, moved on by a monotonic clock from then. A step of the wall clock (a change to or
// from summer time, an NTP step at boot) never shows, so it can never look like a run over midnight
// and cut a wait short; a run that goes on past midnight still wraps.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace ml::platform {

constexpr uint64_t kMicrosPerHundredth = 10'000;
constexpr uint64_t kMicrosPerDay = 86'400'000'000;

// Microseconds since midnight, elapsedMicros after a moment whose time of
// day was startDayMicros.
constexpr uint64_t DayMicros(uint64_t startDayMicros, uint64_t elapsedMicros) {
  return (startDayMicros % kMicrosPerDay + elapsedMicros % kMicrosPerDay) % kMicrosPerDay;
}

constexpr TimeOfDay TimeOfDayAt(uint64_t dayMicros) {
  const uint64_t hundredths = dayMicros % kMicrosPerDay / kMicrosPerHundredth;
  TimeOfDay t;
  t.hour = static_cast<uint8_t>(hundredths / 360'000);
  t.minute = static_cast<uint8_t>(hundredths / 6'000 % 60);
  t.second = static_cast<uint8_t>(hundredths / 100 % 60);
  t.hundredths = static_cast<uint8_t>(hundredths % 100);
  return t;
}

// How long until the time of day turns to its next hundredth.
constexpr uint64_t MicrosToNextHundredth(uint64_t dayMicros) {
  return kMicrosPerHundredth - dayMicros % kMicrosPerHundredth;
}

} // namespace ml::platform
