// The rows of a run published to an MQTT broker: per meter its state topic
// with the meter's entry of the row, its availability with a last will, and
// Home Assistant's discovery configs.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/output/mqtt/broker_link.h"
#include "host/output/mqtt/broker_url.h"
#include "host/output/mqtt/settings.h"
#include "host/output/output.h"

namespace ml::host::mqtt {

// Before any meter is touched: tries the broker once and says how it went
// when it is not there ("the readings wait for it"). Throws
// HostError(kExitOutput) when the broker refuses the login.
void CheckBroker(MqttSettings& settings);

// The rows a meter's queue holds: an hour at the run's pace, taking a row
// at least every 5 ms, faster than any of the meters answers (a TES2730
// exchange takes 6 ms on the wire).
std::size_t HourOfRows(double tick);

class MqttOutput : public Output {
public:
  explicit MqttOutput(MqttSettings settings);
  ~MqttOutput() override;

  bool Start(const RunStart& run) override;
  bool Take(const Row& row) override;
  void Update(const Progress& progress) override;
  void Finish(const RunEnd& end) override;

private:
  struct Meter {
    RunMeter meter;
    std::string level; // its topic level
    std::shared_ptr<const std::string> state;
    std::unique_ptr<BrokerLink> link;
    std::set<std::string> announced;
  };
  void Say();

  MqttSettings settings_;
  RunStart run_;
  std::shared_ptr<LinkNotes> notes_ = std::make_shared<LinkNotes>();
  std::vector<Meter> meters_;
  bool finished_ = false;
};

} // namespace ml::host::mqtt
