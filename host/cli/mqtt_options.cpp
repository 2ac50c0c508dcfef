/*
 * Declares the MQTT options of a subcommand and turns them into settings after parsing. Add binds
 * them to the members and keeps the option pointers; Parse reads those pointers to tell a given
 * option from a default. Without --mqtt the result is empty, which callers take as no publishing.
 * Nothing here connects to a broker.
 */
#include "host/cli/mqtt_options.h"

#include <fmt/core.h>

#include "host/environment.h"
#include "host/errors.h"
#include "host/text/text.h"

namespace ml::host {

const char* const kMqttNotes =
    R"(--mqtt mqtt://[USER[:PASSWORD]@]HOST[:PORT][/PREFIX] (port 1883, prefix meterlink by default)
publishes each row to PREFIX/NAME/state per meter (NAME: the run's name of the meter), QoS 1, as
the meter's JSON entry with the row's time and seconds; PREFIX/NAME/availability says online, and
offline at the end or, as the broker's last will, when the connection drops. Home Assistant finds
each meter's quantities (retained configs under homeassistant/sensor/, each announced as the dial
first turns to it) unless --no-discovery. The password may come from METERLINK_MQTT_PASSWORD
instead, out of sight of ps. A broker that goes away never holds the readings: they wait in
memory (an hour of rows a meter; past that the oldest go, and the end says how many) and follow
in order once it is back.

)";

// Must be called once before parsing, on an object that then stays in place, since CLI11 writes
// into its members.
void MqttArguments::Add(CLI::App* command) {
  urlOption_ = command
                   ->add_option("--mqtt", url_,
                                "Publish the readings to the MQTT broker at "
                                "mqtt://[USER[:PASSWORD]@]HOST[:PORT][/PREFIX]")
                   ->type_name("URL");
  noDiscoveryOption_ = command->add_flag(
      "--no-discovery", noDiscovery_, "With --mqtt: announce no Home Assistant discovery configs");
  prefixOption_ = command
                      ->add_option("--discovery-prefix", discoveryPrefix_,
                                   fmt::format("With --mqtt: the topic prefix of Home Assistant's "
                                               "discovery (default {})",
                                               mqtt::kDefaultDiscoveryPrefix))
                      ->type_name("PREFIX");
  // A prefix for announcements makes no sense when none are made, so the parser refuses the two
  // together.
  noDiscoveryOption_->excludes(prefixOption_);
  prefixOption_->excludes(noDiscoveryOption_);
}

std::optional<mqtt::MqttSettings> MqttArguments::Parse() const {
  if (!*urlOption_) {
    // A discovery option without --mqtt is refused, not ignored: otherwise the user would believe
    // that something is being published.
    for (const CLI::Option* o : {noDiscoveryOption_, prefixOption_}) {
      if (*o) throw HostError(kExitUsage, fmt::format("{} is for --mqtt", o->get_name()));
    }
    return std::nullopt;
  }
  mqtt::MqttSettings s;
  // The environment's password is handed over beside the URL, so it need not appear in the process
  // list.
  s.url = mqtt::ParseBrokerUrl(url_, environment::Get("METERLINK_MQTT_PASSWORD"));
  s.discovery = !noDiscovery_;
  // PrefixProblem gives a text only for a bad prefix. The default passes through the same check as
  // a given one.
  if (const auto problem = mqtt::PrefixProblem(discoveryPrefix_)) {
    throw HostError(kExitUsage,
                    fmt::format("--discovery-prefix {}: {}", ShowPath(discoveryPrefix_), *problem));
  }
  s.discoveryPrefix = discoveryPrefix_;
  return s;
}

} // namespace ml::host
