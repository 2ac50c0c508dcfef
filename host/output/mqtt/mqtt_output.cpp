/*
 * Publishes each row of a run to an MQTT broker, over one link per meter. CheckBroker runs first
 * and notes an absent broker in the settings, which Start reads once it has opened the links. Take
 * then queues a state message per meter, with a discovery config ahead of it when the quantity is
 * new, and Finish closes the links and reports the readings lost. The links share one LinkNotes,
 * whose lines Say prints from Take, Update and Finish.
 */
#include "host/output/mqtt/mqtt_output.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include <fmt/core.h>

#include "host/errors.h"
#include "host/output/csv.h"
#include "host/output/json.h"
#include "host/output/mqtt/discovery.h"
#include "host/text/text.h"

namespace ml::host::mqtt {
namespace {

// How long the end waits for a broker that takes nothing: long enough for
// a reconnection or two.
constexpr std::chrono::milliseconds kPatience{5000};

std::string ClientBase() {
  char host[256] = {};
  // The size passed is one short of the zeroed buffer, so a name cut to fit still ends in a null.
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  // The process id tells two runs on one host apart: a broker ends the older connection when a
  // second comes with the same client id.
  return fmt::format("meterlink-{}-{}", IdText(host), getpid());
}

void Report(const MqttSettings& s, const std::string& text) {
  ReportError(fmt::format("{}: {}", s.url.Shown(), text));
}

} // namespace

void CheckBroker(MqttSettings& settings) {
  const ReachResult r = Probe(settings.url, ClientBase(), kPatience);
  if (r.reach == Reach::kRefused) {
    throw HostError(kExitOutput,
                    fmt::format("{}: the broker answered, but {}", settings.url.Shown(), r.reason));
  }
  settings.absentAtStart = r.reach == Reach::kUnreachable;
  if (settings.absentAtStart) {
    Report(settings,
           fmt::format("no broker answers ({}); the readings wait in memory for it", r.reason));
  }
}

std::size_t HourOfRows(double tick) {
  // The floor of 0.005 s also keeps a tick of 0 from dividing by zero: it gives 720000 rows. A
  // tick of 1 s gives 3600, and one of 7 s 514.3, rounded up to 515.
  return static_cast<std::size_t>(std::ceil(3600.0 / std::max(tick, 0.005)));
}

MqttOutput::MqttOutput(MqttSettings settings) : settings_(std::move(settings)) {}

MqttOutput::~MqttOutput() {
  // Links not closed by Finish (a run that never started) go at once.
  for (Meter& m : meters_) m.link.reset();
}

bool MqttOutput::Start(const RunStart& run) {
  run_ = run;
  const std::string base = ClientBase();
  const std::string& prefix = settings_.url.prefix;
  for (std::size_t i = 0; i < run.meters.size(); ++i) {
    Meter m;
    m.meter = run.meters[i];
    m.level = TopicLevel(m.meter.name);
    m.state = std::make_shared<const std::string>(prefix + "/" + m.level + "/state");
    const std::string availability = prefix + "/" + m.level + "/availability";
    // The index makes the client id differ between the links of one run.
    m.link = std::make_unique<BrokerLink>(LinkSettings{settings_.url, fmt::format("{}-{}", base, i),
                                                       availability, HourOfRows(run.tick)},
                                          notes_);
    m.link->Keep({std::make_shared<const std::string>(availability), "online", true, false});
    meters_.push_back(std::move(m));
  }
  // The start's line spoke for the broker's absence; its coming is said.
  if (settings_.absentAtStart) notes_->StartedWithout();
  return true;
}

bool MqttOutput::Take(const Row& row) {
  for (std::size_t i = 0; i < meters_.size() && i < row.meters.size(); ++i) {
    Meter& m = meters_[i];
    const MeterRow& r = row.meters[i];
    if (settings_.discovery) {
      // The insertion succeeds just the first time a key comes, so a meter going from volts to
      // ohms and back announces two quantities, not three.
      if (const auto q = QuantityOf(r.measurement); q && m.announced.insert(q->key).second) {
        const Announcement a =
            Announce(settings_.discoveryPrefix, settings_.url.prefix, m.level, m.meter, *q);
        Message config{std::make_shared<const std::string>(a.topic), a.config, true, false};
        // Kept for every later connection, and queued here so that it comes
        // before the row that needs it.
        m.link->Keep(config);
        // Moved only after Keep has had its use of it: the other order would keep an emptied
        // config.
        m.link->Publish(std::move(config));
      }
    }
    const std::string extra = fmt::format("\"time\":{},\"seconds\":{:.3f},",
                                          JsonString(IsoTimestamp(row.time)), row.seconds);
    // Not retained, but marked as a row: it counts towards the queue's bound, as configs and
    // availability do not.
    m.link->Publish({m.state, MeterJson(m.meter, r, run_.cards, run_.raw, extra), false, true});
  }
  Say();
  return true;
}

void MqttOutput::Update(const Progress& /*progress*/) { Say(); }

void MqttOutput::Say() {
  for (const std::string& line : notes_->Take()) Report(settings_, line);
}

void MqttOutput::Finish(const RunEnd& /*end*/) {
  // A second call must neither close the links nor report the losses again.
  if (finished_) return;
  finished_ = true;
  long long dropped = 0;
  long long unsent = 0;
  std::size_t capacity = 0;
  for (Meter& m : meters_) {
    const BrokerLink::Outcome o = m.link->Close(kPatience);
    dropped += o.dropped;
    unsent += o.unsent;
    capacity = std::max(capacity, HourOfRows(run_.tick));
  }
  // After the links have closed, so that notes they left until then come out before the totals.
  Say();
  if (dropped > 0) {
    Report(settings_, fmt::format("{} reading{} dropped, the oldest, while the broker was away "
                                  "(the queue holds {} a meter, an hour's worth)",
                                  dropped, dropped == 1 ? "" : "s", capacity));
  }
  if (unsent > 0) {
    Report(settings_, fmt::format("{} reading{} not sent: the broker took nothing in the last {} s",
                                  unsent, unsent == 1 ? "" : "s", kPatience.count() / 1000));
  }
}

} // namespace ml::host::mqtt
