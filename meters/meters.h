// What the command, the simulators and the tests know of each meter, apart
// from its driver: one table, one entry a meter. The drivers keep their own
// constants; a test checks that this table agrees with them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ml::meters {

// The line the meter talks on.
struct LineSettings {
  uint32_t baud;
  int dataBits;
  char parity; // 'n', 'e', 'o'
  int stopBits;
};

// Every name text of a library and what it says of its number (units.h).
struct UnitTable;

// How far the host looks for higher channels; no meter offers half as many.
constexpr int16_t kMaxChannels = 16;

// The two forms of a card's analog input: EAD/NEAD give the double, EA/NEA
// the integer one.
enum class Form { kDouble, kInteger };

// "EAD" or "EA": the function that reads the form.
const char* FunctionName(Form form);

struct Meter {
  const char* simulator; // "m3850": the name of its simulator, `meterlink sim m3850`
  const char* model;     // "Metex M-3850"
  // The libraries' names: "tansy" for tansy1 on COM1 and tansy2 on COM2.
  const char* libraryPrefix;
  LineSettings line;
  // The channels that can exist: EAD0 ... and EA0 ...
  int16_t doubleChannels = kMaxChannels;
  int16_t integerChannels = kMaxChannels;
  // Names of channels from this index on cost no exchange with the meter;
  // kMaxChannels when every name costs one.
  int16_t freeNamesFrom = kMaxChannels;
  // A meter that talks on its own sends a frame this often (seconds); 0 for
  // one that answers when asked.
  double frameSeconds = 0;
  // Its library opens the port anew at every reading rather than once at load.
  bool reopensPort = false;
  // How a silent meter shows. answers777: the library gives 777 (no
  // reading); unheardFill: the byte the names are made of before the meter
  // sent anything (0: the names do not tell).
  bool answers777 = false;
  char unheardFill = 0;
  // The unit of EAD0 is in NEA0's text rather than NEAD0's (the MY77, whose
  // NEAD text lacks the prefix letter).
  bool unitFromIntegerName = false;
  // After load, how long until a meter that talks on its own is heard.
  int settleMilliseconds = 0;
  // Every name text its libraries can return, with its unit: the COM1
  // build's table, then the COM2 build's (the MY77's two differ).
  const UnitTable* units[2] = {nullptr, nullptr};
};

// The three meters, in the order the command lists them.
std::span<const Meter> All();

// What the command assumes of a library it does not know by name: any
// channel may be there, every name may cost an exchange, no 777.
extern const Meter kUnknownMeter;

// The six libraries' names, in the order of All(): "tansy1, tansy2, ...".
std::string LibraryList();

// The meter of a simulator name ("m3850"), or null.
const Meter* BySimulator(std::string_view simulator);

// The meter a library name ("tansy1", "vireo2") stands for, and its COM
// port (1 or 2); null for any other name.
const Meter* ByLibrary(std::string_view library, int* com = nullptr);

// The libraries that read the meter: "tansy1" on COM1, "tansy2" on COM2.
std::array<std::string, 2> LibraryNames(const Meter& meter);

// "1200 baud, 7 data bits, no parity, 2 stop bits"
std::string LineText(const LineSettings& line);

} // namespace ml::meters
