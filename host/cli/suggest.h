// A command line the parser cannot take, told in the command's own words:
// the nearest subcommand or option to a slip, and the help to see.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "host/nearest.h"

namespace ml::host {

// A subcommand or option the command does not have, named with the one
// nearest to it, or an option of one value given twice; empty when every
// word is known and every such option given once.
std::string UnknownWord(const std::vector<std::string>& argv, CLI::App& app);

// Reports a parse error with the help to see; returns kExitUsage.
int ParseFailure(const CLI::ParseError& e, int argc, char** argv, CLI::App& app);

} // namespace ml::host
