#include "meters/meters.h"

#include "meters/units.h"

namespace ml::meters {
namespace {

constexpr Meter kMeters[] = {
    {
        .simulator = "m3850",
        .model = "Metex M-3850",
        .libraryPrefix = "tansy",
        .line = {.baud = 1200, .dataBits = 7, .parity = 'n', .stopBits = 2},
        // Channel 0 only; every name is an exchange of its own.
        .doubleChannels = 1,
        .integerChannels = 1,
        .freeNamesFrom = kMaxChannels,
        // A name made of no reply is blanks alone; one with a unit word
        // means that the meter spoke, even when its number (OL) did not
        // convert.
        .unheardFill = ' ',
        .units = {&kMetexUnits, &kMetexUnits},
    },
    {
        .simulator = "my77",
        .model = "MY77",
        .libraryPrefix = "sorel",
        .line = {.baud = 1200, .dataBits = 7, .parity = 'n', .stopBits = 1},
        // Channel 0 only, named from the frame at hand; a frame and the
        // meter's pause take about 0.12 s.
        .doubleChannels = 1,
        .integerChannels = 1,
        .freeNamesFrom = 0,
        .frameSeconds = 0.12,
        // Its frame buffer starts as 'x'.
        .unheardFill = 'x',
        .unitFromIntegerName = true,
        // A frame of 12 characters takes 90 ms at 1200 baud.
        .settleMilliseconds = 300,
        .units = {&kSorel1Units, &kSorel2Units},
    },
    {
        .simulator = "tes2730",
        .model = "TES2730",
        .libraryPrefix = "vireo",
        .line = {.baud = 9600, .dataBits = 8, .parity = 'n', .stopBits = 1},
        // EAD0 to EAD3 and EA0 to EA4; a name of channel 0 polls the meter,
        // the higher names come from its last reading.
        .doubleChannels = 4,
        .integerChannels = 5,
        .freeNamesFrom = 1,
        .reopensPort = true,
        // 777 also for a channel that the meter's mode does not define.
        .answers777 = true,
        .units = {&kTes2730Units, &kTes2730Units},
    },
};

} // namespace

const Meter kUnknownMeter{};

const char* FunctionName(Form form) { return form == Form::kDouble ? "EAD" : "EA"; }

std::span<const Meter> All() { return kMeters; }

std::string LibraryList() {
  std::string list;
  for (const Meter& m : kMeters) {
    for (const std::string& name : LibraryNames(m)) list += (list.empty() ? "" : ", ") + name;
  }
  return list;
}

const Meter* BySimulator(std::string_view simulator) {
  for (const Meter& m : kMeters) {
    if (simulator == m.simulator) return &m;
  }
  return nullptr;
}

const Meter* ByLibrary(std::string_view library, int* com) {
  for (const Meter& m : kMeters) {
    const std::string_view prefix = m.libraryPrefix;
    if (library.size() == prefix.size() + 1 && library.starts_with(prefix) &&
        (library.back() == '1' || library.back() == '2')) {
      if (com != nullptr) *com = library.back() - '0';
      return &m;
    }
  }
  return nullptr;
}

std::array<std::string, 2> LibraryNames(const Meter& meter) {
  return {std::string(meter.libraryPrefix) + "1", std::string(meter.libraryPrefix) + "2"};
}

std::string LineText(const LineSettings& line) {
  const char* parity = line.parity == 'e' ? "even" : line.parity == 'o' ? "odd" : "no";
  return std::to_string(line.baud) + " baud, " + std::to_string(line.dataBits) + " data bits, " +
         parity + " parity, " + std::to_string(line.stopBits) + " stop bit" +
         (line.stopBits == 1 ? "" : "s");
}

} // namespace ml::meters
