// The MQTT output's pieces without a broker: the URL, the queue's order and
// bound, the discovery configs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/errors.h"
#include "host/output/mqtt/broker_url.h"
#include "host/output/mqtt/discovery.h"
#include "host/output/mqtt/mqtt_output.h"
#include "host/output/mqtt/send_queue.h"
#include "meters/meters.h"

namespace ml::host::mqtt {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(BrokerUrl, TakesEveryPartAndDefaults) {
  struct Case {
    const char* text;
    const char* host;
    int port;
    const char* user; // null: none
    const char* password;
    const char* prefix;
  };
  const Case cases[] = {
      {"mqtt://broker", "broker", 1883, nullptr, nullptr, "meterlink"},
      {"MQTT://broker.lab:1884", "broker.lab", 1884, nullptr, nullptr, "meterlink"},
      {"mqtt://127.0.0.1:65535/lab/bench3", "127.0.0.1", 65535, nullptr, nullptr, "lab/bench3"},
      {"mqtt://[::1]:1883/x/", "::1", 1883, nullptr, nullptr, "x"},
      {"mqtt://ann@broker", "broker", 1883, "ann", nullptr, "meterlink"},
      {"mqtt://ann:s%40cr%3At@broker/", "broker", 1883, "ann", "s@cr:t", "meterlink"},
      {"mqtt://ann:p@ss@broker:1", "broker", 1, "ann", "p@ss", "meterlink"},
      {"mqtt://ann:@broker", "broker", 1883, "ann", "", "meterlink"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const BrokerUrl url = ParseBrokerUrl(c.text, std::nullopt);
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.user.has_value(), c.user != nullptr);
    if (c.user != nullptr) {
      EXPECT_EQ(*url.user, c.user);
    }
    EXPECT_EQ(url.password.has_value(), c.password != nullptr);
    if (c.password != nullptr) {
      EXPECT_EQ(*url.password, c.password);
    }
    EXPECT_EQ(url.prefix, c.prefix);
  }
}

TEST(BrokerUrl, PasswordFromTheEnvironmentOnlyWithAUserAndNoneInTheUrl) {
  EXPECT_EQ(ParseBrokerUrl("mqtt://ann@h", "env").password, "env");
  EXPECT_EQ(ParseBrokerUrl("mqtt://ann:url@h", "env").password, "url");
  EXPECT_FALSE(ParseBrokerUrl("mqtt://h", "env").password.has_value());
}

TEST(BrokerUrl, RefusesWhatIsNotOneWithItsReasonAndNeverThePassword) {
  struct Case {
    const char* text;
    const char* reason;
  };
  const Case cases[] = {
      {"broker:1883", "not a URL"},
      {"http://broker", "unknown scheme http://"},
      {"mqtts://broker", "mqtts:// is not supported"},
      {"mqtt://", "the host is missing"},
      {"mqtt://:1883", "the host is missing"},
      {"mqtt://broker:", "the port after ':' is missing"},
      {"mqtt://broker:0", "out of range"},
      {"mqtt://broker:65536", "out of range"},
      {"mqtt://broker:123456", "out of range"},
      {"mqtt://broker:-1", "not a number"},
      {"mqtt://broker:18x3", "not a number"},
      {"mqtt://bro ker", "not a host name"},
      {"mqtt://[::1", "closing ']'"},
      {"mqtt://[::1]x", "only :PORT"},
      {"mqtt://broker/a/+/b", "'+' or '#'"},
      {"mqtt://broker/a%23", "'+' or '#'"},
      {"mqtt://broker/a//b", "empty level"},
      {"mqtt://broker/a%0Ab", "control characters"},
      {"mqtt://broker/a%zz", "badly escaped"},
      {"mqtt://broker?x=1", "query"},
      {"mqtt://broker/a/#", "'+' or '#'"},
      {"mqtt://bro#ker", "not a host name"},
      {"mqtt://@broker", "user name"},
      {"mqtt://ann:secret%zz@broker", "password is badly escaped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParseBrokerUrl(c.text, std::nullopt);
      ADD_FAILURE() << "taken";
    } catch (const HostError& e) {
      EXPECT_EQ(e.code(), kExitUsage);
      EXPECT_THAT(e.what(), HasSubstr(c.reason));
      EXPECT_THAT(e.what(), HasSubstr("--mqtt "));
      EXPECT_THAT(e.what(), Not(HasSubstr("secret")));
      EXPECT_THAT(std::string(e.what()), Not(HasSubstr("\n")));
    }
  }
}

TEST(BrokerUrl, ShownWithoutThePasswordAndNamesAreTopicLevels) {
  const BrokerUrl url = ParseBrokerUrl("mqtt://ann:secret@[::1]/lab", std::nullopt);
  EXPECT_EQ(url.Shown(), "mqtt://ann@[::1]:1883/lab");
  EXPECT_EQ(TopicLevel("tansy1@ttyUSB0"), "tansy1@ttyUSB0");
  EXPECT_EQ(TopicLevel("a/b+c#d\n"), "a_b_c_d_");
  EXPECT_EQ(TopicLevel(""), "_");
}

Message Row(const std::string& payload) {
  static const auto topic = std::make_shared<const std::string>("p/m/state");
  return {topic, payload, false, true};
}

// Sends what the queue offers, as the connection would, and returns the
// payloads with their ids.
std::vector<std::pair<std::string, int>> SendAll(SendQueue& q, std::size_t window, int& mid) {
  std::vector<std::pair<std::string, int>> sent;
  while (auto next = q.NextToSend(window)) {
    q.Sent(next->first, ++mid);
    sent.emplace_back(next->second.payload, mid);
  }
  return sent;
}

TEST(SendQueue, SendsInOrderWithinTheWindowAndAgainAfterALoss) {
  SendQueue q(100);
  for (int i = 0; i < 5; ++i) q.Push(Row(std::to_string(i)));
  int mid = 0;
  auto sent = SendAll(q, 3, mid);
  ASSERT_EQ(sent.size(), 3U);
  EXPECT_EQ(sent[0].first, "0");
  EXPECT_EQ(sent[2].first, "2");
  // Acknowledged out of order: the first stays until it is acknowledged.
  q.Acknowledged(sent[1].second);
  EXPECT_EQ(q.Rows(), 5U);
  q.Acknowledged(sent[0].second);
  EXPECT_EQ(q.Rows(), 3U);
  EXPECT_EQ(q.Delivered(), 2);
  sent = SendAll(q, 3, mid);
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_EQ(sent[0].first, "3");
  // The connection goes: everything unacknowledged comes again, in order.
  q.Unsent();
  sent = SendAll(q, 10, mid);
  ASSERT_EQ(sent.size(), 3U);
  EXPECT_EQ(sent[0].first, "2");
  EXPECT_EQ(sent[1].first, "3");
  EXPECT_EQ(sent[2].first, "4");
  for (const auto& [payload, id] : sent) q.Acknowledged(id);
  EXPECT_TRUE(q.Empty());
  EXPECT_EQ(q.Delivered(), 5);
  EXPECT_EQ(q.Dropped(), 0);
}

TEST(SendQueue, DropsTheOldestRowsAtItsBoundAndCountsThem) {
  SendQueue q(3);
  const auto config = std::make_shared<const std::string>("ha/sensor/x/config");
  q.Push({config, "{}", true, false});
  for (int i = 0; i < 5; ++i) q.Push(Row(std::to_string(i)));
  EXPECT_EQ(q.Rows(), 3U);
  EXPECT_EQ(q.Dropped(), 2);
  int mid = 0;
  const auto sent = SendAll(q, 10, mid);
  ASSERT_EQ(sent.size(), 3U);
  EXPECT_EQ(sent[0].first, "2");
  // A row dropped while in flight: its late acknowledgement changes nothing.
  q.Push(Row("5"));
  EXPECT_EQ(q.Dropped(), 3);
  q.Acknowledged(sent[0].second);
  EXPECT_EQ(q.Rows(), 3U);
  EXPECT_EQ(q.Delivered(), 0);
}

TEST(SendQueue, HoldsAnHourOfRowsAtTheRunsPace) {
  EXPECT_EQ(HourOfRows(1.0), 3600U);
  EXPECT_EQ(HourOfRows(0.5), 7200U);
  // As fast as the meters answer: no meter answers within 5 ms.
  EXPECT_EQ(HourOfRows(0), 720000U);
  EXPECT_EQ(HourOfRows(0.001), 720000U);
}

TEST(Discovery, QuantitiesWithTheDeviceClassesHomeAssistantKnows) {
  struct Case {
    const char* unit;
    Coupling coupling;
    const char* key;
    const char* name;
    const char* deviceClass;
  };
  const Case cases[] = {
      {"V", Coupling::kDc, "voltage_dc", "Voltage DC", "voltage"},
      {"V", Coupling::kAc, "voltage_ac", "Voltage AC", "voltage"},
      {"A", Coupling::kDc, "current_dc", "Current DC", "current"},
      {"\xCE\xA9", Coupling::kNone, "resistance", "Resistance", ""},
      {"F", Coupling::kNone, "capacitance", "Capacitance", ""},
      {"Hz", Coupling::kNone, "frequency", "Frequency", "frequency"},
      {"\xC2\xB0"
       "C",
       Coupling::kNone, "temperature_c", "Temperature", "temperature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const auto q = QuantityOf({1.0, c.unit, c.coupling, Status::kOk});
    ASSERT_TRUE(q.has_value());
    EXPECT_EQ(q->key, c.key);
    EXPECT_EQ(q->name, c.name);
    EXPECT_EQ(q->deviceClass, c.deviceClass);
  }
  EXPECT_FALSE(QuantityOf({0, "V", Coupling::kDc, Status::kNoReading}).has_value());
  EXPECT_FALSE(QuantityOf({777, "ohms", Coupling::kNone, Status::kUnknownUnit}).has_value());
}

TEST(Discovery, ConfigNamesItsTopicsTheMeterAndTheQuantity) {
  RunMeter meter;
  meter.name = "tansy1@ttyUSB0";
  meter.library = "tansy1";
  meter.meter = meters::ByLibrary("tansy1");
  const auto q = QuantityOf({1.5, "V", Coupling::kAc, Status::kOk});
  const Announcement a = Announce("homeassistant", "lab/bench", "tansy1@ttyUSB0", meter, *q);
  EXPECT_EQ(a.topic, "homeassistant/sensor/lab_bench_tansy1_ttyUSB0/voltage_ac/config");
  for (const char* part : {
           R"("unique_id":"lab_bench_tansy1_ttyUSB0_voltage_ac")",
           R"("state_topic":"lab/bench/tansy1@ttyUSB0/state")",
           R"("availability_topic":"lab/bench/tansy1@ttyUSB0/availability")",
           R"("unit_of_measurement":"V")",
           R"("device_class":"voltage")",
           R"("model":"Metex M-3850")",
           R"("name":"meterlink tansy1@ttyUSB0")",
           R"(value_json.unit == 'V' and value_json.coupling == 'AC')",
       }) {
    EXPECT_THAT(a.config, HasSubstr(part));
  }
  const auto ohms = QuantityOf({1.5, "\xCE\xA9", Coupling::kNone, Status::kOk});
  const Announcement b = Announce("homeassistant", "meterlink", "tansy1", meter, *ohms);
  EXPECT_THAT(b.config, Not(HasSubstr("device_class")));
  EXPECT_THAT(b.config, HasSubstr("value_json.coupling is none"));
}

} // namespace
} // namespace ml::host::mqtt
