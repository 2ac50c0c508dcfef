// The options that the subcommands share: the libraries and their devices,
// and the numbers of seconds and readings.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "host/acquire/session.h"

namespace ml::host {

struct LibraryOptions {
  std::vector<std::string> libraries;
  Target target;
  CLI::Option* simulate = nullptr;
  CLI::Option* port = nullptr;
  bool simulateFlag = false;
  bool raw = false;
  std::vector<std::string> channels;
};

// The library arguments, --port, --simulate, --raw and, when asked,
// --channel.
void AddLibraryOptions(CLI::App* command, LibraryOptions& o, bool channels);

// The arguments as the parser takes them (last first), with
// --simulate=SCENARIO taken apart: the scenario is kept for TargetsOf, so
// that the help shows a plain flag and "--simulate tansy1" never eats the
// library.
std::vector<std::string> ParserArguments(int argc, char** argv);

// The libraries of the command line, each with its device: LIB=DEVICE,
// --port for a single library, or a simulator for each naming none.
std::vector<Target> TargetsOf(const LibraryOptions& o, const std::string& subcommand);

std::vector<Session*> Pointers(const std::vector<std::unique_ptr<Session>>& sessions);

// Seconds of --interval, --duration, --names-every: a bare number of
// seconds, or numbers each with its unit (500ms, 10s, 2m, 1h, 1d, 1m30s);
// throws HostError(kExitUsage).
double ParseSeconds(const std::string& text, const char* option, bool allowZero);
// Readings of --count; throws HostError(kExitUsage).
long long ParseCount(const std::string& text);

} // namespace ml::host
