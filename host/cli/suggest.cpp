#include "host/cli/suggest.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

#include <fmt/core.h>

#include "host/errors.h"
#include "host/nearest.h"
#include "meters/meters.h"

namespace ml::host {
namespace {

// The subcommand the command line names, for the hint after a parse error.
std::string SubcommandIn(int argc, char** argv, CLI::App& app) {
  for (int i = 1; i < argc; ++i) {
    for (const CLI::App* sub : app.get_subcommands({})) {
      if (sub->get_name() == argv[i]) return sub->get_name();
    }
  }
  return "";
}

// The command given nothing to do: what it can do, and one line to try.
int NoSubcommand(CLI::App& app) {
  std::string text = "meterlink: say what to do; the subcommands are:\n";
  for (const CLI::App* sub : app.get_subcommands({})) {
    text += fmt::format("  {:<6} {}\n", sub->get_name(), sub->get_description());
  }
  text +=
      "For example: meterlink read tansy1 --simulate   (one reading of a simulated Metex "
      "M-3850)\nSee 'meterlink help' for the examples and exit codes, 'meterlink help "
      "SUBCOMMAND' for its options.\n";
  std::fputs(text.c_str(), stderr);
  return kExitUsage;
}

} // namespace

std::string UnknownWord(const std::vector<std::string>& argv, CLI::App& app) {
  std::vector<std::string> subcommands;
  for (const CLI::App* sub : app.get_subcommands({})) subcommands.push_back(sub->get_name());
  CLI::App* command = nullptr;
  std::size_t i = 1;
  for (; i < argv.size() && argv[i].starts_with("-"); ++i) {
    const std::vector<std::string> names = {"--help", "--version", "-h"};
    if (std::find(names.begin(), names.end(), argv[i]) != names.end()) continue;
    const std::string near = Nearest(argv[i], names);
    return near.empty() ? fmt::format("unknown option '{}'; see 'meterlink help'", argv[i])
                        : fmt::format("unknown option '{}'; did you mean '{}'?", argv[i], near);
  }
  if (i == argv.size()) return "";
  for (CLI::App* sub : app.get_subcommands({})) {
    if (sub->get_name() == argv[i]) command = sub;
  }
  if (command == nullptr) {
    const std::string near = Nearest(argv[i], subcommands);
    return near.empty() ? fmt::format("unknown subcommand '{}'; see 'meterlink help'", argv[i])
                        : fmt::format("unknown subcommand '{}'; did you mean '{}'?", argv[i], near);
  }
  std::vector<std::string> names = {"--help"};
  for (const CLI::Option* option : command->get_options()) {
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
  }
  // The value each option of one value was given, for one given twice.
  std::map<const CLI::Option*, std::string> given;
  for (++i; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (arg == "--") break;
    // "--simulate volts" reads as a library named volts.
    std::error_code error;
    if (arg == "--simulate" && i + 1 < argv.size() && !argv[i + 1].starts_with("-") &&
        meters::ByLibrary(
            std::filesystem::path(argv[i + 1].substr(0, argv[i + 1].find('='))).stem().string()) ==
            nullptr &&
        !std::filesystem::exists(argv[i + 1], error) &&
        // A path that cannot be looked at is still a path, for the library's message.
        (!error || error == std::errc::no_such_file_or_directory ||
         error == std::errc::not_a_directory)) {
      return fmt::format("--simulate takes its scenario after an equals sign: --simulate={}",
                         argv[i + 1]);
    }
    const std::string name = arg.substr(0, arg.find('='));
    if (!arg.starts_with("--") || std::find(names.begin(), names.end(), name) != names.end()) {
      const CLI::Option* option = command->get_option_no_throw(name);
      const bool takesValue = option != nullptr && option->get_expected_min() > 0;
      const std::string value =
          name == arg ? (i + 1 < argv.size() ? argv[i + 1] : "") : arg.substr(name.size() + 1);
      // The value after an option is not an option, even as "-1".
      if (takesValue && name == arg) ++i;
      if (!takesValue || option->get_items_expected_max() != 1) continue;
      const auto [earlier, first] = given.emplace(option, value);
      if (!first) {
        const std::string& shown =
            option->get_lnames().empty() ? name : "--" + option->get_lnames().front();
        return fmt::format("{} is given twice ('{}', then '{}'); give it once", shown,
                           earlier->second, value);
      }
      continue;
    }
    const std::string near = Nearest(name, names);
    // An option another subcommand has: "read --interval" is log's.
    std::string owners;
    for (const CLI::App* other : app.get_subcommands({})) {
      if (other == command || !name.starts_with("--")) continue;
      const CLI::Option* option = other->get_option_no_throw(name);
      if (option != nullptr && !option->get_lnames().empty()) {
        owners += (owners.empty() ? "" : " and ") + other->get_name();
      }
    }
    if (!owners.empty()) {
      return fmt::format("{} is an option of {}, not of {}; see 'meterlink help {}'", name, owners,
                         command->get_name(), command->get_name());
    }
    return near.empty() ? fmt::format("unknown option '{}' of {}; see 'meterlink help {}'", name,
                                      command->get_name(), command->get_name())
                        : fmt::format("unknown option '{}' of {}; did you mean '{}'?", name,
                                      command->get_name(), near);
  }
  return "";
}

int ParseFailure(const CLI::ParseError& e, int argc, char** argv, CLI::App& app) {
  if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr && app.get_subcommands().empty()) {
    return NoSubcommand(app);
  }
  std::string message = e.what();
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--simulate" && argv[i + 1][0] != '-' &&
        message.find(argv[i + 1]) != std::string::npos) {
      message = fmt::format("--simulate takes its scenario after an equals sign: --simulate={}",
                            argv[i + 1]);
    }
  }
  const std::string sub = SubcommandIn(argc, argv, app);
  ReportError(fmt::format("{}; see 'meterlink help{}'", message, sub.empty() ? "" : " " + sub));
  return kExitUsage;
}

} // namespace ml::host
