// `meterlink read`: one reading of each library, all at the same time.
#include "host/cli/read.h"

#include <chrono>
#include <limits>

#include <fmt/core.h>

#include "host/acquire/worker.h"
#include "host/cli/help.h"
#include "host/cli/mqtt_options.h"
#include "host/cli/options.h"
#include "host/cli/subcommand.h"
#include "host/errors.h"
#include "host/output/json.h"
#include "host/output/mqtt/mqtt_output.h"
#include "host/output/report.h"
#include "host/run.h"

namespace ml::host {

namespace {

// The one reading as a row of a run of its own.
void Publish(const mqtt::MqttSettings& settings, const Workers& workers,
             std::chrono::system_clock::time_point time, bool cards, bool raw) {
  RunStart run;
  run.cards = cards;
  run.raw = raw;
  Row row;
  row.time = time;
  for (const auto& w : workers) {
    run.meters.push_back(MeterOf(w->session(), cards ? w->channels() : std::vector<Channel>{}));
    row.meters.push_back({w->measurement(), cards ? w->readings() : std::vector<Reading>{}});
  }
  mqtt::MqttOutput output(settings);
  output.Start(run);
  output.Take(row);
  output.Finish({});
}

} // namespace

int RunRead(const std::vector<Session*>& sessions, const std::vector<std::string>& wanted,
            bool json, bool raw, const std::optional<mqtt::MqttSettings>& mqtt) {
  const bool single = sessions.size() == 1;
  // One line per meter unless the card channels are asked for.
  const bool cards = json || raw || !wanted.empty();
  // The names that discovery reads are the reading's names.
  Workers workers =
      StartWorkers(sessions, ChannelChoice{.wanted = wanted,
                                           .namesEvery = std::numeric_limits<double>::infinity(),
                                           .once = true,
                                           .cards = cards});
  const auto time = std::chrono::system_clock::now();
  OnAll(workers, &LibraryWorker::Prepare);
  OnAll(workers, &LibraryWorker::Read);

  std::string out;
  if (!cards) {
    std::vector<std::pair<std::string, Measurement>> meters;
    for (const auto& w : workers) meters.emplace_back(w->session().Name(), w->measurement());
    out = MeasurementLines(meters);
  }
  for (std::size_t i = 0; cards && i < workers.size(); ++i) {
    const LibraryWorker& w = *workers[i];
    const RunMeter meter = MeterOf(w.session(), w.channels());
    if (json) {
      out += (i == 0 ? "" : ",") + ReadingJson(meter, {w.measurement(), w.readings()}, time, raw);
    } else {
      out += (i == 0 ? "" : "\n") + TableReading(meter, w.readings(), raw);
    }
  }
  fmt::print("{}", json ? (single ? out : "[" + out + "]") + "\n" : out);
  if (mqtt) Publish(*mqtt, workers, time, cards, raw);
  ReportNeverAnswered(workers);
  return kExitOk;
}

namespace {

class Read : public Subcommand {
public:
  CLI::App* Add(CLI::App& app) override {
    auto* read = app.add_subcommand(
        "read",
        "Take one reading of each meter, a line each (--channel, --raw: the library's "
        "channels as a table)");
    AddLibraryOptions(read, options_, true);
    read->add_flag("--json", json_,
                   "Print one JSON object instead of the lines: the measurement and the "
                   "channels (an array of them for several libraries)");
    mqtt_.Add(read);
    read->footer(std::string(R"(Examples:
  meterlink read tansy1 -p /dev/ttyUSB0         one reading of a Metex M-3850 on a USB adapter
  meterlink read vireo2 --simulate              the same against the built-in TES2730 simulator
  meterlink read sorel1 --simulate=kilohms --json
                                                as JSON, from the MY77 simulator's kilohms
  meterlink read vireo1 -p /dev/ttyS0 -C all    every channel, the integer forms too

)") + kMqttNotes +
                 kReadingNotes + "\n\n" + kPortNotes + R"(

Exit codes: 0 done (a meter that does not answer is not an error), 1 unexpected failure,
2 bad command line, 3 library missing or not loadable, 4 library refused (its function directory
differs), 5 no such device, 6 device in use, 7 device not usable (permission, not a serial
device), 8 standard output not writable, or the --mqtt broker refused the login.)");
    return read;
  }

  int Run() override {
    auto mqtt = mqtt_.Parse();
    const auto targets = TargetsOf(options_, "read");
    if (mqtt) mqtt::CheckBroker(*mqtt);
    auto sessions = OpenSessions(targets);
    return FinishStandardOutput(
        RunRead(Pointers(sessions), options_.channels, json_, options_.raw, mqtt));
  }

private:
  LibraryOptions options_;
  bool json_ = false;
  MqttArguments mqtt_;
};

} // namespace

std::unique_ptr<Subcommand> ReadSubcommand() { return std::make_unique<Read>(); }

} // namespace ml::host
