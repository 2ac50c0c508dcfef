// What --mqtt and its options ask for.
#pragma once

#include <string>

#include "host/output/mqtt/broker_url.h"

namespace ml::host::mqtt {

constexpr const char* kDefaultDiscoveryPrefix = "homeassistant";

struct MqttSettings {
  BrokerUrl url;
  bool discovery = true;
  std::string discoveryPrefix = kDefaultDiscoveryPrefix;
  // The first try found no broker and said so: its coming is said later.
  bool absentAtStart = false;
};

} // namespace ml::host::mqtt
