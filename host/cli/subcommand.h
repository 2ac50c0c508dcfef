// One subcommand of the command line: it adds itself and its options to the
// parser, and runs when the command line names it. main() is the dispatch
// over the table of them.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>

namespace ml::host {

class Subcommand {
public:
  virtual ~Subcommand() = default;
  // Adds the subcommand and its options to the parser, before parsing.
  virtual CLI::App* Add(CLI::App& app) = 0;
  // Runs it with the options parsed; returns the exit code.
  virtual int Run() = 0;
};

std::unique_ptr<Subcommand> InfoSubcommand();
std::unique_ptr<Subcommand> ReadSubcommand();
std::unique_ptr<Subcommand> LogSubcommand();
std::unique_ptr<Subcommand> ServeSubcommand();
std::unique_ptr<Subcommand> SimSubcommand();
std::unique_ptr<Subcommand> PortsSubcommand();
std::unique_ptr<Subcommand> HelpSubcommand();

} // namespace ml::host
