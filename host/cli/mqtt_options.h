// --mqtt URL and its discovery options, for log, serve and read.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "host/output/mqtt/settings.h"

namespace ml::host {

class MqttArguments {
public:
  void Add(CLI::App* command);
  // The settings, or none without --mqtt; the password may come from
  // METERLINK_MQTT_PASSWORD. Throws HostError(kExitUsage) for a URL or
  // prefix that is not one, or a discovery option without --mqtt.
  std::optional<mqtt::MqttSettings> Parse() const;

private:
  std::string url_;
  std::string discoveryPrefix_ = mqtt::kDefaultDiscoveryPrefix;
  bool noDiscovery_ = false;
  CLI::Option* urlOption_ = nullptr;
  CLI::Option* prefixOption_ = nullptr;
  CLI::Option* noDiscoveryOption_ = nullptr;
};

// The end of --help for the subcommands that take --mqtt.
extern const char* const kMqttNotes;

} // namespace ml::host
