/*
 * Turns the words of the command line into what the subcommands work with: targets, lengths of
 * time and counts. ParserArguments runs before CLI11 and sets the scenario aside in gScenario;
 * AddLibraryOptions has by then bound the options; TargetsOf joins both into one Target per
 * library given. ParseSeconds and ParseCount convert texts that CLI11 left as they were, so that
 * each refusal can show the user a correct form. Errors found here are thrown as HostError with
 * kExitUsage.
 */
#include "host/cli/options.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>

#include <fmt/core.h>

#include "host/errors.h"
#include "meters/meters.h"

namespace ml::host {
namespace {

// "tansy1/tansy2 (Metex M-3850), sorel1/sorel2 (MY77), vireo1/vireo2 (TES2730)"
std::string LibrariesByMeter() {
  std::string text;
  // Built from the table of meters so that the help follows it. Two library names per meter are
  // expected.
  for (const meters::Meter& m : meters::All()) {
    const auto names = meters::LibraryNames(m);
    text += fmt::format("{}{}/{} ({})", text.empty() ? "" : ", ", names[0], names[1], m.model);
  }
  return text;
}

// The SCENARIO of --simulate=SCENARIO; one subcommand runs at a time.
std::string gScenario;

// No interval or duration the command can keep is longer than this.
constexpr double kMaxSeconds = 1e9;

} // namespace

// The options write into o, which must therefore outlive the parsing and not move. o.port and
// o.simulate are set here; TargetsOf dereferences o.simulate, so this call has to come first.
void AddLibraryOptions(CLI::App* command, LibraryOptions& o, bool channels) {
  command
      ->add_option("library", o.libraries,
                   fmt::format("Library: {} on COM1/COM2, found beside the command or in its "
                               "install tree; or a path to a library file. Give one or more, each "
                               "optionally as LIB=DEVICE (tansy1=/dev/ttyUSB0); a library may be "
                               "given more than once, each time on its own device. A meter is "
                               "named by its library, with its device where the library runs more "
                               "than once (tansy1@ttyUSB0), or by NAME:LIB[=DEVICE] "
                               "(left:tansy1=/dev/ttyUSB0)",
                               LibrariesByMeter()))
      ->required()
      ->type_name("LIB[=DEVICE]");
  o.port = command
               ->add_option("-p,--port", o.target.port,
                            "Serial device for the library's COM port, e.g. /dev/ttyUSB0 (one "
                            "library; with several, write LIB=DEVICE)")
               ->type_name("DEVICE");
  // --simulate=SCENARIO is taken apart before parsing (ParserArguments).
  o.simulate = command
                   ->add_flag("--simulate", o.simulateFlag,
                              "Serve the port from the built-in simulator of the library's "
                              "meter (of each library that names no device); --simulate=SCENARIO "
                              "picks a scenario (meterlink sim --list)")
                   ->type_name("[=SCENARIO]");
  // A library's port is served either by a device or by the simulator. For several libraries the
  // choice is made per library, through LIB=DEVICE.
  o.port->excludes(o.simulate);
  o.simulate->excludes(o.port);
  command->add_flag("--raw", o.raw,
                    "Show the library's texts as they are: blanks kept, bytes other than "
                    "printable ASCII as \\xHH (default: Windows-1252 converted to UTF-8, trimmed); "
                    "read and log show the library's channels with it");
  if (channels) {
    command
        ->add_option("-C,--channel", o.channels,
                     "Show these channels of each library as it gives them, e.g. EAD0 or EAD0,EA1; "
                     "'all' for every channel found (default: the measurement alone, made from "
                     "EAD0)")
        ->delimiter(',')
        ->type_name("LIST");
  }
}

// Returns the arguments without the program name, in reverse: `log vireo1 --simulate=ramp` becomes
// --simulate, vireo1, log, with "ramp" kept in gScenario. It must run before the parser, and
// TargetsOf after it.
std::vector<std::string> ParserArguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = argc - 1; i >= 1; --i) {
    std::string arg = argv[i];
    if (arg.starts_with("--simulate=")) {
      // CLI11 would read a value attached to a flag as a true or false setting and refuse a
      // scenario's name, so the flag goes on alone.
      gScenario = arg.substr(std::string("--simulate=").size());
      arg = "--simulate";
    }
    args.push_back(arg); // CLI11 takes them last first
  }
  return args;
}

// Makes one target per library, in the order given and with repeats kept, since the same library
// may run on several devices. `left:tansy1=/dev/ttyUSB0` is taken apart from the left: name
// "left", library "tansy1", port "/dev/ttyUSB0".
std::vector<Target> TargetsOf(const LibraryOptions& o, const std::string& subcommand) {
  if (o.target.port && o.libraries.size() > 1) {
    throw HostError(kExitUsage,
                    fmt::format("--port names the device of a single library; with several, give "
                                "each its device as LIB=DEVICE: meterlink {} tansy1=/dev/ttyUSB0 "
                                "vireo2=/dev/ttyUSB1",
                                subcommand));
  }
  std::vector<Target> targets;
  for (const std::string& given : o.libraries) {
    Target t;
    std::string text = given;
    // NAME:LIB..., unless it is a library file whose name holds ':'; a
    // device's path, after the '=', may hold ':' of its own.
    const std::size_t colon = text.find(':');
    std::error_code error;
    // In `tansy1=/dev/a:b` the ':' stands after the '=', so it belongs to the device. In
    // `./x:y.so` a '/' stands before it, so it is part of a path. Without any '=' find gives npos,
    // which is larger than any position, and `left:tansy1` still passes.
    if (colon != std::string::npos && colon < text.find('=') &&
        text.substr(0, colon).find('/') == std::string::npos &&
        !std::filesystem::exists(text.substr(0, text.find('=')), error)) {
      t.name = text.substr(0, colon);
      text = text.substr(colon + 1);
      // Refuses the halves that splitting can leave empty: ":tansy1", "left:" and
      // "left:=/dev/ttyUSB0".
      if (t.name->empty() || text.empty() || text.starts_with("=")) {
        throw HostError(kExitUsage, fmt::format("'{}': write NAME:LIB or NAME:LIB=DEVICE, such "
                                                "as left:tansy1=/dev/ttyUSB0",
                                                given));
      }
      CheckMeterName(*t.name);
    }
    t.library = text;
    // Searched in the text without its name. The first '=' divides it, so a device's path may hold
    // further ones.
    const std::size_t equals = text.find('=');
    // A library file whose name holds '=' is still a library.
    if (equals != std::string::npos && !std::filesystem::exists(text, error)) {
      t.library = text.substr(0, equals);
      t.port = text.substr(equals + 1);
      t.portOrigin = "the command line";
      if (t.library.empty() || t.port->empty()) {
        throw HostError(kExitUsage, fmt::format("'{}': write LIB=DEVICE, such as "
                                                "tansy1=/dev/ttyUSB0",
                                                given));
      }
      // Only a single library can get here with --port, yet it may carry its own device as well.
      // Neither is preferred; the user has to drop one.
      if (o.target.port) {
        throw HostError(kExitUsage, fmt::format("{} names its device twice: as {} and by --port",
                                                t.library, *t.port));
      }
    } else if (o.target.port) {
      t.port = o.target.port;
    }
    // Comes after the port is settled: a library with a device keeps it. In `tansy1=/dev/ttyUSB0
    // vireo1 --simulate` only vireo1 gets the scenario.
    if (o.simulate->count() > 0 && !t.port) t.scenario = gScenario;
    targets.push_back(t);
  }
  return targets;
}

// The pointers are borrowed and keep the order of the sessions, whose owner must outlive their
// use.
std::vector<Session*> Pointers(const std::vector<std::unique_ptr<Session>>& sessions) {
  std::vector<Session*> out;
  for (const auto& s : sessions) out.push_back(s.get());
  return out;
}

namespace {

// The units a length of time may carry, longest first so that "ms" is not
// read as minutes.
struct TimeUnit {
  const char* name;
  double seconds;
};
// The first match wins, so "ms" and "min" have to stand before "m"; otherwise "500ms" would stop
// at 500 minutes with an "s" left over.
constexpr TimeUnit kTimeUnits[] = {{"ms", 1e-3}, {"min", 60}, {"s", 1},
                                   {"m", 60},    {"h", 3600}, {"d", 86400}};

// "1.5", "500ms", "2m", "1h30m": seconds, or unset when it is none of these.
std::optional<double> TimeOf(const std::string& text) {
  // Reads pairs of number and unit and adds them up: "1h30m" is 1 * 3600 + 30 * 60 = 5400. The
  // order of the units is free.
  const char* p = text.c_str();
  double total = 0;
  bool any = false;
  while (*p != '\0') {
    // Digits and a point only: strtod would also take signs, exponents,
    // "inf" and hexadecimal.
    const char* digits = p;
    while (std::isdigit(static_cast<unsigned char>(*p)) != 0 || *p == '.') ++p;
    if (p == digits) return std::nullopt;
    char* end = nullptr;
    const std::string number(digits, p);
    const double value = std::strtod(number.c_str(), &end);
    // strtod must use up the whole number. "1.2.3" stops at the second point and "." converts
    // nothing; both are refused.
    if (*end != '\0') return std::nullopt;
    const TimeUnit* unit = nullptr;
    for (const TimeUnit& u : kTimeUnits) {
      if (std::strncmp(p, u.name, std::strlen(u.name)) == 0) {
        unit = &u;
        break;
      }
    }
    if (unit == nullptr) {
      // A bare number is seconds, alone.
      if (*p != '\0' || any) return std::nullopt;
      return value;
    }
    p += std::strlen(unit->name);
    total += value * unit->seconds;
    any = true;
  }
  // Empty text never enters the loop and so is unset, not zero.
  return any ? std::optional<double>(total) : std::nullopt;
}

// A length of time as it was likely meant: "0,5" as 0.5, "1m30" as 1m30s,
// "10sec" as 10s; empty when no such reading of it is one.
std::string MeantTime(const std::string& text) {
  // Longer words come first: were "sec" replaced before "seconds", "10seconds" would turn into
  // "10sonds".
  static const std::pair<const char*, const char*> kWords[] = {
      {"seconds", "s"},  {"second", "s"}, {"secs", "s"},  {"sec", "s"},    {"minutes", "min"},
      {"minute", "min"}, {"mins", "min"}, {"hours", "h"}, {"hour", "h"},   {"hrs", "h"},
      {"days", "d"},     {"day", "d"},    {"msec", "ms"}, {"millis", "ms"}};
  std::string meant = text;
  for (char& c : meant) c = c == ',' ? '.' : c;
  std::erase(meant, ' ');
  for (const auto& [word, unit] : kWords) {
    // Replaces every occurrence. The loop ends because no unit contains the word it stands for.
    for (std::size_t at; (at = meant.find(word)) != std::string::npos;) {
      meant.replace(at, std::strlen(word), unit);
    }
  }
  // Adds the missing unit only where nothing else was changed: "1m30" becomes "1m30s", while "0,5"
  // is already mended as "0.5".
  if (meant == text && !text.empty() && std::isdigit(static_cast<unsigned char>(text.back()))) {
    meant += "s";
  }
  // A suggestion is made only if TimeOf accepts it, so the user is never pointed to another
  // refusal.
  return meant != text && TimeOf(meant) ? meant : "";
}

} // namespace

// Returns seconds from 0 to kMaxSeconds, and 0 only with allowZero. `option` serves the messages
// alone.
double ParseSeconds(const std::string& text, const char* option, bool allowZero) {
  const std::string example = fmt::format(
      "write seconds (0.5) or a time with its unit (500ms, 10s, 2m, 1h, 1d), for "
      "example {} 500ms",
      option);
  // Tested on the text, because TimeOf takes no sign and would leave only the general message.
  if (text.starts_with("-")) {
    throw HostError(kExitUsage, fmt::format("{}: '{}' is negative; {}", option, text, example));
  }
  const std::optional<double> value = TimeOf(text);
  if (!value) {
    const std::string meant = MeantTime(text);
    if (!meant.empty()) {
      throw HostError(kExitUsage, fmt::format("{}: '{}' is not a length of time; did you mean "
                                              "'{}'?",
                                              option, text, meant));
    }
    throw HostError(kExitUsage,
                    fmt::format("{}: '{}' is not a length of time; {}", option, text, example));
  }
  // Also stops a number too long for a double, which strtod turns into infinity.
  if (*value > kMaxSeconds) {
    throw HostError(kExitUsage, fmt::format("{}: '{}' is too large; at most {:.0f} seconds", option,
                                            text, kMaxSeconds));
  }
  // Compares the value, not the text, so "0", "0ms" and "0h0m" are treated alike.
  if (!allowZero && *value == 0) {
    throw HostError(kExitUsage,
                    fmt::format("{}: '{}' is no time at all; {}", option, text, example));
  }
  return *value;
}

long long ParseCount(const std::string& text) {
  char* end = nullptr;
  // strtoll sets errno on failure but never clears it, so an older error would look like one of
  // this call.
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // The whole text has to be used up: "10x" leaves "x" and is no number.
  const bool number = !text.empty() && *end == '\0';
  // On overflow strtoll returns the largest value with ERANGE. The sign test leaves a number far
  // below zero to the next case.
  if (number && errno == ERANGE && value > 0) {
    throw HostError(kExitUsage, fmt::format("--count: '{}' is too large; at most {}", text,
                                            std::numeric_limits<long long>::max()));
  }
  if (text.starts_with("-") && number) {
    throw HostError(kExitUsage, fmt::format("--count: '{}' is negative; write a whole number of "
                                            "readings, 1 or more, for example --count 10",
                                            text));
  }
  // Takes what is left, such as "", "ten", "1.5" and "0", so the value returned is 1 or more.
  if (!number || errno != 0 || value < 1) {
    throw HostError(kExitUsage, fmt::format("--count: '{}' is not a whole number of readings, 1 or "
                                            "more; write for example --count 10",
                                            text));
  }
  return value;
}

} // namespace ml::host
