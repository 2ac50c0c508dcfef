// `meterlink serve`: the readings of log, live in a web browser and as
// metrics for the lab's monitoring.
#include <cstdio>
#include <cstdlib>

#include <fmt/core.h>

#include "host/cli/help.h"
#include "host/cli/log.h"
#include "host/cli/options.h"
#include "host/cli/read.h"
#include "host/cli/subcommand.h"
#include "host/environment.h"
#include "host/errors.h"
#include "host/interrupt.h"
#include "host/output/mqtt/mqtt_output.h"
#include "host/output/web/server.h"

namespace ml::host {
namespace {

constexpr const char* kServeNotes =
    R"(Reads the libraries as log does (the same channels, pacing, statuses and device watch) and
serves, until Ctrl-C or SIGTERM:
  /               the live page: per meter its value, unit, DC/AC and status, and a chart per
                  quantity with minimum, maximum and mean since the start
  /api/readings   the latest reading as JSON, as read --json prints it
  /api/stream     the readings as Server-Sent Events
  /api/log.csv    the readings of this run so far as CSV, as log writes it
  /metrics        the values, statuses and counts in the Prometheus text format
The first line of standard output is the address to open. The default, 127.0.0.1:8475, is
reached from this machine only; --listen 0.0.0.0:8080 lets any machine that reaches this one
read the meters (nothing can be changed through the server). A request must call the server by
its address, localhost, or (on every address) the machine's name; --allow-host adds names. The
charts need the chart library of the system (Debian package libjs-chart.js); the page needs no
network beyond this server.
Ctrl-C ends it after the reading in progress, with every reading in the --csv file.

)";

// An empty TMPDIR counts as unset; both give /tmp.
std::string TempDirectory() {
  const auto dir = environment::Get("TMPDIR");
  return dir && !dir->empty() ? *dir : "/tmp";
}

class Serve : public Subcommand {
public:
  CLI::App* Add(CLI::App& app) override {
    auto* command = app.add_subcommand(
        "serve", "Show the readings live in a web browser, and as metrics for monitoring");
    AddLibraryOptions(command, options_, true);
    arguments_.Add(command, false);
    command
        ->add_option("-l,--listen", listen_,
                     fmt::format("Address and port to serve on (default {}: this machine only; "
                                 "0.0.0.0:PORT: every network; port 0: any free port)",
                                 web::kDefaultListen))
        ->type_name("ADDRESS:PORT");
    command
        ->add_option("--allow-host", allowHosts_,
                     "A name besides this machine's that browsers may call the server by, as "
                     "behind a proxy (again for more); requests for other names get 421")
        ->type_name("NAME");
    command->footer(std::string(kServeNotes) + kMqttNotes + kReadingNotes);
    return command;
  }

  int Run() override {
    LogOptions log = arguments_.Parse(options_);
    const web::Endpoint endpoint = web::ParseListen(listen_);
    const auto targets = TargetsOf(options_, "serve");
    if (log.outputs.mqtt) mqtt::CheckBroker(*log.outputs.mqtt);
    // Before any thread starts: the server's threads must not take Ctrl-C.
    interrupt::Install();
    web::View view(TempDirectory());
    web::Server server(view, ML_CHART_JS, allowHosts_);
    // A port in use is said before any meter is touched.
    server.Listen(endpoint);
    server.Start();
    // The address comes first and alone on its line, for scripts.
    fmt::print("{}\n", server.Url());
    std::fflush(stdout);
    interrupt::Watch();
    auto sessions = OpenSessions(targets);

    log.outputs.view = &view;
    const int code = RunLog(Pointers(sessions), log);
    server.Stop();
    return FinishStandardOutput(code);
  }

private:
  LibraryOptions options_;
  LogArguments arguments_;
  std::string listen_ = web::kDefaultListen;
  std::vector<std::string> allowHosts_;
};

} // namespace

std::unique_ptr<Subcommand> ServeSubcommand() { return std::make_unique<Serve>(); }

} // namespace ml::host
