#include "host/output/mqtt/discovery.h"

#include <fmt/core.h>

#include "host/output/quantity.h"
#include "host/text/text.h"

namespace ml::host::mqtt {
namespace {

struct Kind {
  const char* unit;
  const char* key;
  const char* name;
  // Only classes that Home Assistant knows: a config with another is
  // refused whole, so resistance and capacitance go without one.
  const char* deviceClass;
};

constexpr Kind kKinds[] = {
    {"V", "voltage", "Voltage", "voltage"},
    {"A", "current", "Current", "current"},
    {"\xCE\xA9", "resistance", "Resistance", ""},
    {"F", "capacitance", "Capacitance", ""},
    {"Hz", "frequency", "Frequency", "frequency"},
    {"\xC2\xB0"
     "C",
     "temperature_c", "Temperature", "temperature"},
    {"\xC2\xB0"
     "F",
     "temperature_f", "Temperature", "temperature"},
    {"K", "temperature_k", "Temperature", "temperature"},
};

// A Jinja string literal.
std::string Literal(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

} // namespace

std::string IdText(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-';
    out += plain ? c : '_';
  }
  return out.empty() ? "_" : out;
}

std::optional<Quantity> QuantityOf(const Measurement& m) {
  if (m.status != Status::kOk || m.unit.empty()) return std::nullopt;
  Quantity q;
  q.unit = m.unit;
  q.coupling = m.coupling;
  q.key = "unit_" + IdText(m.unit);
  q.name = m.unit;
  for (const Kind& k : kKinds) {
    if (m.unit == k.unit) {
      q.key = k.key;
      q.name = k.name;
      q.deviceClass = k.deviceClass;
    }
  }
  const std::string coupling = CouplingText(m.coupling);
  if (!coupling.empty()) {
    q.key += coupling == "DC" ? "_dc" : "_ac";
    q.name += " " + coupling;
  }
  return q;
}

Announcement Announce(const std::string& discoveryPrefix, const std::string& prefix,
                      const std::string& meterTopic, const RunMeter& meter, const Quantity& q) {
  const std::string node = IdText(prefix + "_" + meterTopic);
  const std::string base = prefix + "/" + meterTopic;
  const std::string coupling = CouplingText(q.coupling);
  // The rows of other quantities render empty, which leaves the sensor at
  // its last value of this one.
  const std::string test =
      fmt::format("value_json.status == 'ok' and value_json.unit == {} and value_json.coupling {}",
                  Literal(q.unit), coupling.empty() ? "is none" : "== " + Literal(coupling));
  const std::string model =
      meter.meter != nullptr ? meter.meter->model : ShowText(meter.title.c_str(), false);
  std::string config = "{";
  config += "\"name\":" + JsonString(q.name);
  config += ",\"unique_id\":" + JsonString(node + "_" + q.key);
  config += ",\"state_topic\":" + JsonString(base + "/state");
  config +=
      ",\"value_template\":" + JsonString("{% if " + test + " %}{{ value_json.value }}{% endif %}");
  config += ",\"unit_of_measurement\":" + JsonString(q.unit);
  if (!q.deviceClass.empty()) config += ",\"device_class\":" + JsonString(q.deviceClass);
  config += ",\"state_class\":\"measurement\"";
  config += ",\"availability_topic\":" + JsonString(base + "/availability");
  config += ",\"device\":{\"identifiers\":[" + JsonString(node) + "]";
  config += ",\"name\":" + JsonString("meterlink " + meter.name);
  config += ",\"model\":" + JsonString(model) + "}";
  config += "}";
  return {fmt::format("{}/sensor/{}/{}/config", discoveryPrefix, node, q.key), config};
}

} // namespace ml::host::mqtt
