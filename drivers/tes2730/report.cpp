/*
 * Turns the meter's latest reading into the values and unit texts of several channels, driven by
 * two constant tables keyed by mode code. EA and EAD check the channel, run an exchange and then
 * scale the stored reading by the cell their table gives. A successful exchange also writes the
 * unit texts of both tables into the Meter, whichever call started it. NEA and NEAD run an
 * exchange for channel 0 and answer the higher channels from those stored texts, so channel 0 has
 * to be asked first to bring them up to date. The Meter holds what the calls share: ports,
 * reading, names and the unloaded flag.
 */
#include "drivers/tes2730/report.h"

#include <cstring>
#include <iterator>

#include "drivers/common/rounding.h"

namespace ml::tes2730 {
namespace {

constexpr Scale V = Scale::kV;
constexpr Scale X10 = Scale::kTimes10;
constexpr Scale X100 = Scale::kTimes100;
constexpr Scale X1000 = Scale::kTimes1000;
constexpr Scale D10 = Scale::kOver10;
constexpr Scale D1000 = Scale::kOver1000;
constexpr Scale K = Scale::kKelvin;
constexpr Scale K10 = Scale::kKelvin10;

// R(scaled v), named.
constexpr Cell Is(Scale scale, const char* name) { return {scale, false, name}; }
// R(scaled v) + 32768, named.
constexpr Cell Plus(Scale scale, const char* name) { return {scale, true, name}; }

// Added in 64-bit arithmetic by RoundedValue, since a rounded value near INT32_MAX would overflow
// a 32-bit sum.
constexpr int32_t kOffset = 32768;
constexpr double kZeroCelsius = 273.15;

} // namespace

// Windows ANSI: micro sign 0xB5, degree sign 0xB0. Kept apart from the text
// that follows so that a hex digit after them ("\xB0C") is not read into the
// escape.
#define MU "\xB5"
#define DEG "\xB0"

// clang-format off
const IntegerRow kIntegerTable[] = {
    {0,   {Is(X10, "mV*10 ="), Plus(X10, "mV*10 +32768 =")}},
    {1,   {Is(X1000, "mV ="), Plus(X1000, "mV +32768 =")}},
    {2,   {Is(X1000, "mV ="), Plus(X1000, "mV +32768 =")}},
    {3,   {Is(V, "V ="), Plus(V, "V +32768 ="), Is(X10, "10*V ="), Plus(X10, "10*V +32768 =")}},
    {4,   {Is(V, "V ="), Plus(V, "V + 32768 =")}},
    {5,   {Is(X1000, "Hz"), Is(V, "kHz")}},
    {6,   {Is(X1000, "diode")}},
    {8,   {Is(V, "ohms"), Is(X10, "10*ohms")}},
    {9,   {Is(X1000, "ohms")}},
    {10,  {Is(X1000, "ohms")}},
    {12,  {Is(X1000, "ohms"), Is(X100, "ohms/10"), Is(V, "kOhms")}},
    {16,  {Is(X1000, "kOhms")}},
    {17,  {Is(X1000, "kOhms")}},
    {18,  {Is(X1000, "nF")}},
    {20,  {Is(X1000, "nF")}},
    {24,  {Is(V, "nF"), Is(X10, "nF*10"), Is(X1000, "pF")}},
    {32,  {Is(V, "pF"), Is(V, nullptr)}},
    {33,  {Is(V, "A ="), Plus(V, "A +32768 ="), Is(X1000, "mA ="), Plus(X1000, "mA +32768 ="), Is(X10, "A*10 =")}},
    {34,  {Is(V, "mA ="), Plus(V, "mA +32768 ="), Is(X10, "mA*10 ="), Plus(X10, "mA*10 +32768 =")}},
    {36,  {Is(V, "mA ="), Plus(V, "mA +32768 ="), Is(X1000, MU "A ="), Plus(X1000, MU "A +32768")}},
    {40,  {Is(X1000, MU "A ="), Plus(X1000, MU "A +32768 =")}},
    {48,  {Is(X10, MU "A*10 ="), Plus(X10, MU "A*10 +32768 ="), Is(V, MU "A ="), Plus(V, MU "A +32768 =")}},
    {64,  {Is(V, DEG "F"), Plus(V, DEG "F +32768"), Is(X10, DEG "F*10"), Plus(X10, DEG "F*10 +32768")}},
    {65,  {Is(V, DEG "F"), Plus(V, DEG "F +32768")}},
    {66,  {Is(V, DEG "C"), Plus(V, DEG "C +32768"), Is(X10, DEG "C*10"), Plus(X10, DEG "C*10 +32768"), Is(K, "Kelvin")}},
    {68,  {Is(V, DEG "C"), Plus(V, DEG "C +32768"), Is(K, "Kelvin")}},
    {128, {Is(V, "mV alt"), Is(X10, "mV*10 alt"), Is(X1000, MU "V alt")}},
    {129, {Is(X1000, "mV alt")}},
    {130, {Is(X1000, "mV alt")}},
    {131, {Is(V, "V alt"), Is(X10, "V*10 alt"), Is(X1000, "mV alt")}},
    {132, {Is(V, "V alt"), Is(X10, "V*10 alt")}},
    {161, {Is(V, "A alt"), Is(X1000, "mA alt")}},
    {162, {Is(V, "mA alt"), Is(X10, "mA*10 alt")}},
    {164, {Is(V, "mA alt"), Is(X1000, MU "A alt")}},
    {168, {Is(X1000, MU "A alt")}},
    {176, {Is(V, MU "A alt"), Is(X10, MU "A*10 alt")}},
};

// Only channel 3 of code 66 carries the offset here: that value is rounded,
// offset and handed back as a double.
const DoubleRow kDoubleTable[] = {
    {0,   {Is(X10, "mV*10 =")}},
    {1,   {Is(X1000, "mV =")}},
    {2,   {Is(X1000, "mV =")}},
    {3,   {Is(V, "V "), Is(X10, "10*V ")}},
    {4,   {Is(V, "V ")}},
    {5,   {Is(X1000, "Hz"), Is(D1000, "kHz")}},
    {6,   {Is(V, "diode")}},
    {8,   {Is(V, "ohms"), Is(X10, "ohms")}},
    {9,   {Is(X1000, "ohms")}},
    {10,  {Is(X1000, "ohms")}},
    {12,  {Is(X1000, "ohms"), Is(D10, "ohms/10"), Is(V, "kOhms")}},
    {16,  {Is(X1000, "kOhms")}},
    {17,  {Is(X1000, "kOhms")}},
    {18,  {Is(X1000, "nF")}},
    {20,  {Is(X1000, "nF")}},
    {24,  {Is(V, "nF"), Is(X10, "nF*10"), Is(X1000, "pF")}},
    {32,  {Is(V, "pF")}},
    {33,  {Is(V, "A ="), Is(X1000, "mA ="), Is(X10, "A*10 =")}},
    {34,  {Is(V, "mA ="), Is(X10, "mA*10 =")}},
    {36,  {Is(V, "mA ="), Is(X1000, MU "A =")}},
    {40,  {Is(X1000, MU "A =")}},
    {48,  {Is(X10, MU "A*10 ="), Is(V, MU "A =")}},
    {64,  {Is(V, DEG "F"), Is(X10, DEG "F*10")}},
    {65,  {Is(V, DEG "F")}},
    {66,  {Is(V, DEG "C"), Is(X10, DEG "C*10"), Is(K, "Kelvin"), Plus(K10, "Kelvin*10")}},
    // Channel 0 takes every code from 64 to 68 alike, so 67 reads v there.
    // It names nothing: no table lists the code.
    {67,  {Is(V, nullptr)}},
    {68,  {Is(V, DEG "C"), Is(K, "Kelvin")}},
    {128, {Is(V, "mV alt"), Is(X10, "mV*10 alt"), Is(X1000, MU "V alt")}},
    {129, {Is(X1000, "mV alt")}},
    {130, {Is(X1000, "mV alt")}},
    {131, {Is(V, "V alt"), Is(X10, "V*10 alt"), Is(X1000, "mV alt")}},
    {132, {Is(V, "V alt"), Is(X10, "V*10 alt")}},
    {161, {Is(V, "A alt"), Is(X1000, "mA alt")}},
    {162, {Is(V, "mA alt"), Is(X10, "mA*10 alt")}},
    {164, {Is(V, "mA alt"), Is(X1000, MU "A alt")}},
    {168, {Is(X1000, MU "A alt")}},
    {176, {Is(V, MU "A alt"), Is(X10, MU "A alt")}},
};
// clang-format on

#undef MU
#undef DEG

// Counted here because the header declares the arrays without a bound, so std::size works only
// where the initializers are visible.
const std::size_t kIntegerRows = std::size(kIntegerTable);
const std::size_t kDoubleRows = std::size(kDoubleTable);

namespace {

// Linear search that returns the first row with the code, so a code must appear once per table.
// Null means that the table does not list it.
template <typename Row, std::size_t N>
const Row* FindRow(const Row (&table)[N], uint8_t code) {
  for (const Row& row : table) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

// Applies the scale without rounding. Both readers turn kNone away before they call this; the
// final return merely passes v through for it.
double Scaled(Scale scale, double v) {
  switch (scale) {
  case Scale::kNone: break;
  case Scale::kV: return v;
  case Scale::kTimes10: return v * 10;
  case Scale::kTimes100: return v * 100;
  case Scale::kTimes1000: return v * 1000;
  case Scale::kOver10: return v / 10;
  case Scale::kOver1000: return v / 1000;
  case Scale::kKelvin: return v + kZeroCelsius;
  case Scale::kKelvin10: return (v + kZeroCelsius) * 10;
  }
  return v;
}

// The offset never leaves the 32-bit range: beyond it the nearest bound.
int32_t RoundedValue(const Cell& cell, double v) {
  // Rounding comes before the offset: with kTimes10 and the offset, 0.25 becomes 2.5, rounds to
  // the even 2 and gives 32770.
  const int64_t rounded = Round(Scaled(cell.scale, v));
  const int64_t value = cell.offset ? rounded + kOffset : rounded;
  // Only the upper bound needs a test: Round already stays within 32 bits, and the offset can only
  // raise the value.
  if (value > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(value);
}

// Cuts the name to 20 characters. strncpy fills the rest of a shorter name with zeros but adds
// none to one that fills the count, hence the explicit last zero. The name must not be null.
void CopyChannelName(char (&slot)[kChannelNameSize], const char* name) {
  std::strncpy(slot, name, kChannelNameSize - 1);
  slot[kChannelNameSize - 1] = '\0';
}

// Channels is deduced from both arrays, so a names table and a row of different widths do not
// compile.
template <std::size_t Channels>
void WriteNames(char (&slots)[Channels][kChannelNameSize], const Cell (&cells)[Channels]) {
  for (std::size_t k = 0; k < Channels; ++k) {
    // A cell without a name leaves its slot alone, so the slot keeps the text of an earlier mode
    // unless the caller cleared it.
    if (cells[k].name != nullptr) CopyChannelName(slots[k], cells[k].name);
  }
}

// One exchange; the names follow a successful one.
void Acquire(Meter& meter, const Build& build) {
  if (meter.unloaded) {
    FailAcquisition(meter.reading);
    return;
  }
  // The mode code is read after the exchange, so the names belong to the new reading. A failed
  // exchange leaves them as they were.
  if (AcquireReading(meter.reading, meter.ports, build.port)) {
    RefreshChannelNames(meter.names, ModeCode(meter.reading));
  }
}

} // namespace

int32_t Round(double x) { return RoundHalfEvenSaturated(x); }

// Code 3, channel 3 and v = 1.5 select ten times v with the offset: 15 + 32768 = 32783. The
// channel is checked before it indexes the row.
int32_t IntegerReading(uint8_t code, int channel, double v) {
  const IntegerRow* row = FindRow(kIntegerTable, code);
  if (row == nullptr || channel < 0 || channel >= kEaChannels) return kNoReading;
  const Cell& cell = row->channel[channel];
  // Cells that a row leaves out are zero-initialized, which makes them kNone with a null name;
  // kNone must therefore stay the enumerator with value 0.
  if (cell.scale == Scale::kNone) return kNoReading;
  return RoundedValue(cell, v);
}

double DoubleReading(uint8_t code, int channel, double v) {
  const DoubleRow* row = FindRow(kDoubleTable, code);
  if (row == nullptr || channel < 0 || channel >= kEadChannels) return kNoReadingDouble;
  const Cell& cell = row->channel[channel];
  if (cell.scale == Scale::kNone) return kNoReadingDouble;
  // Without the offset the scaled value keeps its fraction. With it, code 66, channel 3 and v =
  // 21.85 give 2950 + 32768, returned as 35718.0.
  return cell.offset ? static_cast<double>(RoundedValue(cell, v)) : Scaled(cell.scale, v);
}

// The tables are searched independently, as a code may be in one alone: 67 has a row only in the
// double table.
void RefreshChannelNames(ChannelNames& names, uint8_t code) {
  if (const IntegerRow* row = FindRow(kIntegerTable, code)) WriteNames(names.ea, row->channel);
  if (const DoubleRow* row = FindRow(kDoubleTable, code)) WriteNames(names.ead, row->channel);
}

void OpenPort(Meter& meter, const Build& build) { OpenMeterPort(meter.ports, build.port); }

// The flag lasts as long as this Meter; Acquire tests it before it touches the port.
void ClosePort(Meter& meter, const Build& build) {
  serial::CommPortClose(meter.ports, build.port);
  meter.unloaded = true;
}

// An out-of-range channel returns before any exchange and leaves the reading untouched. A channel
// in range that the mode lacks still costs an exchange before it gives kNoReading.
int32_t EA(Meter& meter, const Build& build, int16_t channel) {
  if (channel < 0 || channel >= kEaChannels) return kNoReading;
  Acquire(meter, build);
  return IntegerReading(ModeCode(meter.reading), channel, meter.reading.value);
}

// An out-of-range channel gives kNotAvailableDouble here, whereas one in range that the mode lacks
// gives kNoReadingDouble.
double EAD(Meter& meter, const Build& build, int16_t channel) {
  if (channel < 0 || channel >= kEadChannels) return kNotAvailableDouble;
  Acquire(meter, build);
  return DoubleReading(ModeCode(meter.reading), channel, meter.reading.value);
}

// Channels 1 to 4 return the stored text without an exchange, so they describe the mode of the
// last successful acquisition.
const char* NEA(Meter& meter, const Build& build, InterfaceState& iface, int16_t channel) {
  if (channel < 0 || channel >= kEaChannels) return CopyName(iface, "");
  if (channel == 0) {
    // Cleared before the exchange because WriteNames skips undefined channels: going from code 3
    // to code 9, channels 1 to 3 would otherwise keep their volt texts. If the exchange fails, all
    // the integer names stay empty.
    std::memset(meter.names.ea, 0, sizeof meter.names.ea);
    Acquire(meter, build);
  }
  return CopyName(iface, meter.names.ea[channel]);
}

const char* NEAD(Meter& meter, const Build& build, InterfaceState& iface, int16_t channel) {
  if (channel < 0 || channel >= kEadChannels) return CopyName(iface, "");
  if (channel == 0) {
    // Clears the double names only; the exchange that follows may still rewrite integer names,
    // without emptying those that the new mode lacks.
    std::memset(meter.names.ead, 0, sizeof meter.names.ead);
    Acquire(meter, build);
  }
  return CopyName(iface, meter.names.ead[channel]);
}

} // namespace ml::tes2730
