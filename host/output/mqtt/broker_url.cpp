#include "host/output/mqtt/broker_url.h"

#include <algorithm>
#include <cctype>

#include <fmt/core.h>

#include "host/errors.h"
#include "host/text/text.h"

namespace ml::host::mqtt {
namespace {

[[noreturn]] void Bad(std::string_view text, std::string_view why) {
  // The text shown without what could be a password.
  std::string shown(text);
  const auto scheme = shown.find("://");
  const auto at = shown.rfind('@');
  if (scheme != std::string::npos && at != std::string::npos && at > scheme) {
    const auto colon = shown.find(':', scheme + 3);
    if (colon != std::string::npos && colon < at) shown.replace(colon + 1, at - colon - 1, "***");
  }
  throw HostError(kExitUsage, fmt::format("--mqtt {}: {}", ShowPath(shown), why));
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX escapes, so that a user name or password may hold '@', ':' or '/'.
std::optional<std::string> Unescape(std::string_view part) {
  std::string out;
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (part[i] != '%') {
      out += part[i];
      continue;
    }
    if (i + 2 >= part.size()) return std::nullopt;
    const int high = HexDigit(part[i + 1]);
    const int low = HexDigit(part[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

bool ValidUtf8Text(const std::string& text) { return ValidUtf8(text) == text; }

bool HostCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_';
}

} // namespace

std::string BrokerUrl::Shown() const {
  const std::string where = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return fmt::format("mqtt://{}{}:{}/{}", user ? ShowPath(*user) + "@" : "", where, port,
                     ShowPath(prefix));
}

BrokerUrl ParseBrokerUrl(std::string_view text,
                         const std::optional<std::string>& environmentPassword) {
  BrokerUrl url;
  const auto schemeEnd = text.find("://");
  if (schemeEnd == std::string_view::npos) {
    Bad(text, "not a URL; give mqtt://[USER[:PASSWORD]@]HOST[:PORT][/PREFIX]");
  }
  std::string scheme(text.substr(0, schemeEnd));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (scheme == "mqtts" || scheme == "ssl" || scheme == "wss" || scheme == "ws") {
    Bad(text, fmt::format("{}:// is not supported; give mqtt://", ShowPath(scheme)));
  }
  if (scheme != "mqtt") {
    Bad(text, fmt::format("unknown scheme {}://; give mqtt://", ShowPath(scheme)));
  }
  std::string_view rest = text.substr(schemeEnd + 3);
  // '#' is left to the prefix's check: a topic wildcard, not a fragment.
  if (rest.find('?') != std::string_view::npos) Bad(text, "a query has no meaning here");
  const auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash + 1);

  // The user and password, if any, end at the last '@'.
  const auto at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view credentials = authority.substr(0, at);
    authority = authority.substr(at + 1);
    const auto colon = credentials.find(':');
    const auto user = Unescape(credentials.substr(0, colon));
    if (!user || user->empty()) Bad(text, "the user name before '@' is empty or badly escaped");
    url.user = *user;
    if (colon != std::string_view::npos) {
      const auto password = Unescape(credentials.substr(colon + 1));
      if (!password) Bad(text, "the password is badly escaped (%XX)");
      url.password = *password;
    }
    if (!ValidUtf8Text(*url.user) || (url.password && !ValidUtf8Text(*url.password))) {
      Bad(text, "the user name and password must be UTF-8");
    }
  }
  if (url.user && !url.password && environmentPassword) url.password = *environmentPassword;

  // HOST, [IPv6], then :PORT.
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) Bad(text, "an IPv6 address needs its closing ']'");
    url.host = std::string(authority.substr(1, close - 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') Bad(text, "only :PORT may follow the address");
    if (!after.empty()) port = after.substr(1);
    if (url.host.empty() ||
        url.host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos) {
      Bad(text, "not an IPv6 address between the brackets");
    }
    if (after.size() == 1) Bad(text, "the port after ':' is missing");
  } else {
    const auto colon = authority.find(':');
    url.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      if (port.empty()) Bad(text, "the port after ':' is missing");
    }
    if (url.host.empty()) Bad(text, "the host is missing");
    if (!std::all_of(url.host.begin(), url.host.end(), HostCharacter)) {
      Bad(text, fmt::format("{} is not a host name or address", ShowPath(url.host)));
    }
  }
  if (!port.empty()) {
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      Bad(text, fmt::format("port {} is not a number from 1 to 65535", ShowPath(port)));
    }
    url.port = port.size() > 5 ? 0 : std::stoi(std::string(port));
    if (url.port < 1 || url.port > 65535) {
      Bad(text, fmt::format("port {} is out of range (1 to 65535)", port));
    }
  }

  // The prefix: topic levels, without the slashes at its ends.
  std::string prefix(path);
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  if (!prefix.empty()) {
    const auto unescaped = Unescape(prefix);
    if (!unescaped || !ValidUtf8Text(*unescaped)) {
      Bad(text, "the prefix is badly escaped or not UTF-8");
    }
    prefix = *unescaped;
    if (const auto problem = PrefixProblem(prefix)) Bad(text, *problem);
    url.prefix = prefix;
  }
  return url;
}

std::optional<std::string> PrefixProblem(const std::string& prefix) {
  if (prefix.empty()) return "the prefix is empty";
  if (!ValidUtf8Text(prefix)) return "the prefix is not UTF-8";
  if (prefix.find_first_of("+#") != std::string::npos) {
    return "the prefix may not hold '+' or '#', which subscriptions reserve";
  }
  if (std::any_of(prefix.begin(), prefix.end(),
                  [](unsigned char c) { return c < 0x20 || c == 0x7F; })) {
    return "the prefix may not hold control characters";
  }
  if (prefix.front() == '/' || prefix.back() == '/' || prefix.find("//") != std::string::npos) {
    return "the prefix has an empty level";
  }
  return std::nullopt;
}

std::string TopicLevel(std::string_view name) {
  std::string out = ValidUtf8(name);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '+' || c == '#' || u < 0x20 || u == 0x7F) c = '_';
  }
  return out.empty() ? "_" : out;
}

} // namespace ml::host::mqtt
