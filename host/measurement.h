// What a reading is, apart from how it was taken: the channels of a library,
// the status of a value, and the measurement made of it. The outputs use
// these without the loader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "meters/meters.h"
#include "meters/units.h"

namespace ml::host {

// How far the host looks for higher channels.
constexpr int16_t kMaxChannels = meters::kMaxChannels;

// EAD/NEAD give the double form of an analog input, EA/NEA the integer one.
using Form = meters::Form;

struct Channel {
  Form form;
  int16_t index;
  bool operator==(const Channel&) const = default;
};

std::string Label(const Channel& channel); // "EAD0", "EA2"
// "EAD0" or "ea2"; unset for anything else.
std::optional<Channel> ParseChannel(std::string_view text);

enum class Status {
  kOk,
  kNotAvailable, // -777: the library has no value to give
  kNoReading,    // 777 from a TES2730 library: silent meter or a mode without that channel
  kInvalid,      // not a number
  kNoDevice,     // the device behind the library's port is gone or hung up
  kChanging,     // the meter's function changed during the reading: no unit is its own
  // A measurement whose name text the meter's table does not know: its
  // number and text as the library gave them.
  kUnknownUnit,
};
// "ok", "not available", "no reading", "invalid", "no device", "changing",
// "unknown unit"
const char* StatusText(Status status);
// Every status, for the outputs that list them all (the metrics' state set).
inline constexpr Status kStatuses[] = {
    Status::kOk,       Status::kNotAvailable, Status::kNoReading,  Status::kInvalid,
    Status::kNoDevice, Status::kChanging,     Status::kUnknownUnit};

struct Named {
  Channel channel;
  std::string name; // as the library returned it
};

struct Reading {
  Channel channel;
  double value;
  Status status;
  std::string name; // as the library returned it
};

// The value as text: an integer for EA, for EAD the shortest form that
// reads back exactly;
// empty unless the status is ok.
std::string FormatValue(const Reading& reading);

// DC or AC where the meter says so.
using Coupling = meters::Coupling;

// A meter's reading as a quantity: the value in the unit's SI base form
// (volts, not millivolts), the unit's symbol as UTF-8 ("V", "Ω", "°C"), and
// DC or AC where the meter says so.
struct Measurement {
  double value = 0;
  std::string unit;
  Coupling coupling = Coupling::kNone;
  Status status = Status::kNotAvailable;
};

} // namespace ml::host
