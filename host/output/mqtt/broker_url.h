// Where the readings are published: mqtt://[USER[:PASSWORD]@]HOST[:PORT][/PREFIX].
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ml::host::mqtt {

constexpr int kDefaultPort = 1883;
constexpr const char* kDefaultPrefix = "meterlink";

struct BrokerUrl {
  std::string host; // a name or an address, without the brackets of an IPv6 one
  int port = kDefaultPort;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::string prefix = kDefaultPrefix; // the topics' first levels, without slashes at the ends

  // The URL for messages: never the password.
  std::string Shown() const;
};

// Parses the URL; a password not in it comes from `environmentPassword`
// (METERLINK_MQTT_PASSWORD) when the URL names a user. Throws
// HostError(kExitUsage) with a one-line reason for a URL that is not one:
// malformed, another scheme, a port out of range, a prefix that is not a
// topic.
BrokerUrl ParseBrokerUrl(std::string_view text,
                         const std::optional<std::string>& environmentPassword);

// Why the text cannot be the first levels of topics; none when it can.
std::optional<std::string> PrefixProblem(const std::string& prefix);

// A topic level made of a name of the run: every character that MQTT
// topics reserve ('/', '+', '#') or that is a control character becomes '_'.
std::string TopicLevel(std::string_view name);

} // namespace ml::host::mqtt
