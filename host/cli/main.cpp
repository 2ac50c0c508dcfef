// meterlink: reads a serial multimeter through one of the driver libraries,
// as a data-acquisition host would. The command reaches a library only by
// loading it and binding its function directory.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "host/acquire/device.h"
#include "host/cli/help.h"
#include "host/cli/options.h"
#include "host/cli/subcommand.h"
#include "host/cli/suggest.h"
#include "host/errors.h"

#ifndef ML_VERSION
#define ML_VERSION "0.0.0"
#endif

using namespace ml::host;

namespace {

// A descriptor 0 to 2 left closed by whoever started the command would be
// taken by the next file opened, a library's port among them: the command's
// output would then go down the serial line. /dev/null holds each place.
void HoldStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor: those below it are open by now.
    if (open("/dev/null", O_RDWR) != fd) _exit(kExitFailure); // no safe place for the output
  }
}

} // namespace

int main(int argc, char** argv) {
  HoldStandardDescriptors();
  RaiseDescriptorLimit();
  CLI::App app{
      "meterlink: read a serial multimeter through one of its driver libraries, log it, "
      "plot it, serve it to a web browser, or simulate it."};
  app.name("meterlink");
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("meterlink ") + ML_VERSION);
  app.footer(kMainFooter);

  // In the order the help lists them.
  std::vector<std::unique_ptr<Subcommand>> subcommands;
  subcommands.push_back(InfoSubcommand());
  subcommands.push_back(ReadSubcommand());
  subcommands.push_back(LogSubcommand());
  subcommands.push_back(ServeSubcommand());
  subcommands.push_back(SimSubcommand());
  subcommands.push_back(PortsSubcommand());
  subcommands.push_back(HelpSubcommand());
  std::vector<std::pair<CLI::App*, Subcommand*>> table;
  for (const auto& s : subcommands) table.emplace_back(s->Add(app), s.get());

  const std::vector<std::string> args = ParserArguments(argc, argv);
  const std::string unknown = UnknownWord(std::vector<std::string>(argv, argv + argc), app);
  if (!unknown.empty()) {
    ReportError(unknown);
    return kExitUsage;
  }
  try {
    app.parse(std::vector<std::string>(args));
  } catch (const CLI::CallForHelp& e) {
    return FinishStandardOutput(app.exit(e));
  } catch (const CLI::CallForAllHelp& e) {
    return FinishStandardOutput(app.exit(e));
  } catch (const CLI::CallForVersion& e) {
    return FinishStandardOutput(app.exit(e));
  } catch (const CLI::ParseError& e) {
    return ParseFailure(e, argc, argv, app);
  }

  try {
    for (const auto& [command, subcommand] : table) {
      if (*command) return subcommand->Run();
    }
  } catch (const std::exception& e) {
    return ReportFailure(e);
  }
  return kExitOk;
}
