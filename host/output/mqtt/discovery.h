// Home Assistant's discovery: a retained config per meter and quantity,
// under DISCOVERY/sensor/NODE/QUANTITY/config, that makes each quantity a
// sensor reading the meter's state topic.
#pragma once

#include <optional>
#include <string>

#include "host/measurement.h"
#include "host/row.h"

namespace ml::host::mqtt {

// What a measurement measures: "voltage_dc", "Voltage DC", its unit and the
// device class that fits it ("" where none does).
struct Quantity {
  std::string key;
  std::string name;
  std::string unit;
  Coupling coupling = Coupling::kNone;
  std::string deviceClass;
};

// The quantity of an ok measurement; none for a measurement without one.
std::optional<Quantity> QuantityOf(const Measurement& m);

// Letters, digits, '_' and '-' only, as the discovery topic's levels and
// the unique ids take them.
std::string IdText(std::string_view text);

struct Announcement {
  std::string topic;
  std::string config; // JSON
};

// The config of a meter's quantity. `prefix` is the state topics' prefix,
// `meterTopic` the meter's level under it.
Announcement Announce(const std::string& discoveryPrefix, const std::string& prefix,
                      const std::string& meterTopic, const RunMeter& meter, const Quantity& q);

} // namespace ml::host::mqtt
