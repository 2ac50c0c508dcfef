// The channels of the vireo2 build (COM2), through its exports, with the
// meter played on the fake platform.
#include "drivers/tes2730/report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "drivers/common/rounding.h"
#include "interface/binding.h"
#include "interface/exports.h"
#include "interface/library.h"
#include "platform/fake/fake_platform.h"
#include "tests/support/calls.h"
#include "tests/tes2730/fake_meter.h"

namespace ml::tes2730 {
namespace {

using test::Frame;

constexpr int kFakePort = 1; // COM2
constexpr int32_t N = 777;   // no reading
constexpr double ND = 777.0;
constexpr uint16_t kWord1234 = 0xCB13; // +1.234; in frequency mode 1234

// The degree and micro signs are separate literals because a hex escape takes every hex digit that
// follows: "\xB5A" would be one escape, while MU "A" is the sign and then the letter.
#define MU "\xB5"
#define DEG "\xB0"

// Starts from a fresh fake and a fresh library. The library keeps channel names from one call to
// the next, so without this the names of one case would show up in the following one. The tests
// set the meter's answers after calling it.
void Load() {
  fake::Reset();
  library::TheLibrary() = library::Library{};
  library::Initialise();
}

int Polls() { return test::Polls(kFakePort); }

// One code with what each channel must give. Names left out of a row become null pointers, which
// Text turns into empty strings. A number left out would become 0 and not 777, so the rows spell
// out N and ND. For code 66, the 1.234 on the display is 274.384 in kelvins (273.15 more), and the
// last double channel is ten times that, rounded and offset: 2744 + 32768 = 35512.
struct Row {
  uint8_t code;
  int32_t ea[kEaChannels];
  const char* eaNames[kEaChannels];
  double ead[kEadChannels];
  const char* eadNames[kEadChannels];
};

// Every code with the display 1.234 (frequency: 1234), as a host sees it
// after NEA(0) and NEAD(0). Unnamed cells are empty names.
// clang-format off
const Row kRows[] = {
    {0,   {12, 32780, N, N, N}, {"mV*10 =", "mV*10 +32768 ="}, {12.34, ND, ND, ND}, {"mV*10 ="}},
    {1,   {1234, 34002, N, N, N}, {"mV =", "mV +32768 ="}, {1234, ND, ND, ND}, {"mV ="}},
    {2,   {1234, 34002, N, N, N}, {"mV =", "mV +32768 ="}, {1234, ND, ND, ND}, {"mV ="}},
    {3,   {1, 32769, 12, 32780, N}, {"V =", "V +32768 =", "10*V =", "10*V +32768 ="}, {1.234, 12.34, ND, ND}, {"V ", "10*V "}},
    {4,   {1, 32769, N, N, N}, {"V =", "V + 32768 ="}, {1.234, ND, ND, ND}, {"V "}},
    {5,   {1234000, 1234, N, N, N}, {"Hz", "kHz"}, {1234000, 1.234, ND, ND}, {"Hz", "kHz"}},
    {6,   {1234, N, N, N, N}, {"diode"}, {1.234, ND, ND, ND}, {"diode"}},
    {8,   {1, 12, N, N, N}, {"ohms", "10*ohms"}, {1.234, 12.34, ND, ND}, {"ohms", "ohms"}},
    {9,   {1234, N, N, N, N}, {"ohms"}, {1234, ND, ND, ND}, {"ohms"}},
    {10,  {1234, N, N, N, N}, {"ohms"}, {1234, ND, ND, ND}, {"ohms"}},
    {12,  {1234, 123, 1, N, N}, {"ohms", "ohms/10", "kOhms"}, {1234, 0.1234, 1.234, ND}, {"ohms", "ohms/10", "kOhms"}},
    {16,  {1234, N, N, N, N}, {"kOhms"}, {1234, ND, ND, ND}, {"kOhms"}},
    {17,  {1234, N, N, N, N}, {"kOhms"}, {1234, ND, ND, ND}, {"kOhms"}},
    {18,  {1234, N, N, N, N}, {"nF"}, {1234, ND, ND, ND}, {"nF"}},
    {20,  {1234, N, N, N, N}, {"nF"}, {1234, ND, ND, ND}, {"nF"}},
    {24,  {1, 12, 1234, N, N}, {"nF", "nF*10", "pF"}, {1.234, 12.34, 1234, ND}, {"nF", "nF*10", "pF"}},
    {32,  {1, 1, N, N, N}, {"pF", ""}, {1.234, ND, ND, ND}, {"pF"}},
    {33,  {1, 32769, 1234, 34002, 12}, {"A =", "A +32768 =", "mA =", "mA +32768 =", "A*10 ="}, {1.234, 1234, 12.34, ND}, {"A =", "mA =", "A*10 ="}},
    {34,  {1, 32769, 12, 32780, N}, {"mA =", "mA +32768 =", "mA*10 =", "mA*10 +32768 ="}, {1.234, 12.34, ND, ND}, {"mA =", "mA*10 ="}},
    {36,  {1, 32769, 1234, 34002, N}, {"mA =", "mA +32768 =", MU "A =", MU "A +32768"}, {1.234, 1234, ND, ND}, {"mA =", MU "A ="}},
    {40,  {1234, 34002, N, N, N}, {MU "A =", MU "A +32768 ="}, {1234, ND, ND, ND}, {MU "A ="}},
    {48,  {12, 32780, 1, 32769, N}, {MU "A*10 =", MU "A*10 +32768 =", MU "A =", MU "A +32768 ="}, {12.34, 1.234, ND, ND}, {MU "A*10 =", MU "A ="}},
    {64,  {1, 32769, 12, 32780, N}, {DEG "F", DEG "F +32768", DEG "F*10", DEG "F*10 +32768"}, {1.234, 12.34, ND, ND}, {DEG "F", DEG "F*10"}},
    {65,  {1, 32769, N, N, N}, {DEG "F", DEG "F +32768"}, {1.234, ND, ND, ND}, {DEG "F"}},
    {66,  {1, 32769, 12, 32780, 274}, {DEG "C", DEG "C +32768", DEG "C*10", DEG "C*10 +32768", "Kelvin"}, {1.234, 12.34, 274.384, 35512}, {DEG "C", DEG "C*10", "Kelvin", "Kelvin*10"}},
    {67,  {N, N, N, N, N}, {}, {1.234, ND, ND, ND}, {}},
    {68,  {1, 32769, 274, N, N}, {DEG "C", DEG "C +32768", "Kelvin"}, {1.234, 274.384, ND, ND}, {DEG "C", "Kelvin"}},
    {128, {1, 12, 1234, N, N}, {"mV alt", "mV*10 alt", MU "V alt"}, {1.234, 12.34, 1234, ND}, {"mV alt", "mV*10 alt", MU "V alt"}},
    {129, {1234, N, N, N, N}, {"mV alt"}, {1234, ND, ND, ND}, {"mV alt"}},
    {130, {1234, N, N, N, N}, {"mV alt"}, {1234, ND, ND, ND}, {"mV alt"}},
    {131, {1, 12, 1234, N, N}, {"V alt", "V*10 alt", "mV alt"}, {1.234, 12.34, 1234, ND}, {"V alt", "V*10 alt", "mV alt"}},
    {132, {1, 12, N, N, N}, {"V alt", "V*10 alt"}, {1.234, 12.34, ND, ND}, {"V alt", "V*10 alt"}},
    {161, {1, 1234, N, N, N}, {"A alt", "mA alt"}, {1.234, 1234, ND, ND}, {"A alt", "mA alt"}},
    {162, {1, 12, N, N, N}, {"mA alt", "mA*10 alt"}, {1.234, 12.34, ND, ND}, {"mA alt", "mA*10 alt"}},
    {164, {1, 1234, N, N, N}, {"mA alt", MU "A alt"}, {1.234, 1234, ND, ND}, {"mA alt", MU "A alt"}},
    {168, {1234, N, N, N, N}, {MU "A alt"}, {1234, ND, ND, ND}, {MU "A alt"}},
    {176, {1, 12, N, N, N}, {MU "A alt", MU "A*10 alt"}, {1.234, 12.34, ND, ND}, {MU "A alt", MU "A alt"}},
    // Codes no table lists, including display held and the failure's 'O'.
    {7,   {N, N, N, N, N}, {}, {ND, ND, ND, ND}, {}},
    {79,  {N, N, N, N, N}, {}, {ND, ND, ND, ND}, {}},
    {255, {N, N, N, N, N}, {}, {ND, ND, ND, ND}, {}},
};
// clang-format on

const char* Text(const char* name) { return name == nullptr ? "" : name; }

// Row 3 shows the usual pattern: 1.234 V rounds to 1 on EA(0), the same with the offset is 32769
// on EA(1), ten times the value rounds to 12 on EA(2), and with the offset that is 32780 on EA(3).
TEST(Reporting, EveryCodeGivesItsValuesAndNames) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(static_cast<int>(row.code));
    Load();
    test::MeterReplies({Frame(row.code, kWord1234)});
    // Channel 0 has to come first: it takes the reading that fills the names, and the higher
    // channels only return what is stored.
    EXPECT_STREQ(::NEA(0), Text(row.eaNames[0]));
    for (int16_t k = 1; k < kEaChannels; ++k) EXPECT_STREQ(::NEA(k), Text(row.eaNames[k])) << k;
    EXPECT_STREQ(::NEAD(0), Text(row.eadNames[0]));
    for (int16_t k = 1; k < kEadChannels; ++k) EXPECT_STREQ(::NEAD(k), Text(row.eadNames[k])) << k;
    EXPECT_EQ(Polls(), 2); // only channel 0 of each name function polls
    // Unlike the names, every value channel takes its own reading, which brings the polls to 2 + 5
    // + 4 = 11.
    for (int16_t k = 0; k < kEaChannels; ++k) EXPECT_EQ(::EA(k), row.ea[k]) << k;
    for (int16_t k = 0; k < kEadChannels; ++k) EXPECT_DOUBLE_EQ(::EAD(k), row.ead[k]) << k;
    EXPECT_EQ(Polls(), 2 + kEaChannels + kEadChannels);
  }
}

// Serves both driver tables, whose rows each have a code and a list of channel cells. The template
// parameter hides the struct Row above, so in here Row is the row type of the table passed in.
template <typename Row>
void ExpectEachCodeOnceAndNamesFit(const Row* table, std::size_t rows) {
  std::set<int> codes;
  for (std::size_t i = 0; i < rows; ++i) {
    // The insertion reports false for a code already seen. The cast to int makes the failure
    // message show a number instead of a character.
    EXPECT_TRUE(codes.insert(table[i].code).second) << int{table[i].code};
    for (const Cell& cell : table[i].channel) {
      if (cell.name != nullptr) {
        EXPECT_LE(std::strlen(cell.name), 20u) << cell.name;
      }
    }
  }
}

TEST(Reporting, TablesListEachCodeOnceAndNamesFit) {
  ExpectEachCodeOnceAndNamesFit(kIntegerTable, kIntegerRows);
  ExpectEachCodeOnceAndNamesFit(kDoubleTable, kDoubleRows);
  // kRows holds the same 37 codes, 67 among them, and three that neither table lists. A code added
  // to a table changes these counts and needs a row in kRows as well, or its values and names go
  // untested.
  EXPECT_EQ(kIntegerRows, 36u);
  EXPECT_EQ(kDoubleRows, 37u); // the same codes and 67
}

// A half goes to the even neighbour: 2.5 gives 2, 3.5 gives 4, -2.5 gives -2, and both 0.5 and
// -0.5 give 0. Rounding halves away from zero would give 3 for the 2.5 V case.
TEST(Reporting, ChosenDisplaysRoundHalfToEven) {
  struct Case {
    uint8_t code;
    uint16_t word;
    int32_t ea0;
    // For codes 3 and 4 this is ea0 + 32768. Code 0 shows ten times the millivolts on channel 0,
    // so -199.9 gives -1999 and then 30769 here. Code 8 has no offset channel: its channel 1 is
    // ten times the value, so 0.5 ohms gives 5.
    int32_t ea1;
  };
  const Case cases[] = {
      {0, 0xA666, -1999, 30769}, // -199.9 mV
      {8, 0xA801, 0, 5},         // 0.5 ohms
      {3, 0xA901, 2, 32770},     // 2.5 V
      {3, 0xAB01, 4, 32772},     // 3.5 V
      {3, 0xA900, -2, 32766},    // -2.5 V
      {4, 0xA800, 0, 32768},     // -0.5 V
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    Load();
    test::MeterReplies({Frame(c.code, c.word)});
    EXPECT_EQ(::EA(0), c.ea0);
    EXPECT_EQ(::EA(1), c.ea1);
  }
}

// The result must stay within int32_t however large the input is, since converting an out-of-range
// double to an integer is undefined in C++.
TEST(Reporting, RoundingSaturatesAtThe32BitBounds) {
  struct Case {
    double x;
    int32_t rounded;
  };
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  // The values next to the bounds check ties and clamping together: 2147483646.5 goes down to the
  // even 2147483646, while 2147483647.5 would go up to 2147483648, one past the maximum, and is
  // held at kMax.
  const Case cases[] = {
      {0.5, 0},
      {1.5, 2},
      {2.5, 2},
      {-0.5, 0},
      {-1.5, -2},
      {2147483646.5, 2147483646},
      {2147483647.4, kMax},
      {2147483647.5, kMax},
      {3e9, kMax},
      {1e300, kMax},
      {-2147483648.5, kMin},
      {-3e9, kMin},
      {-1e300, kMin},
  };
  for (const Case& c : cases) EXPECT_EQ(Round(c.x), c.rounded) << c.x;
  // The offset is added within the bounds too.
  EXPECT_EQ(IntegerReading(3, 1, 3e9), kMax);
  // The value is rounded and clamped before the offset is added: -3e9 becomes kMin, and the offset
  // then gives -2147450880. Adding the offset first would end at kMin itself.
  EXPECT_EQ(IntegerReading(3, 1, -3e9), kMin + 32768);
}

// In hertz the display is 2665000000, above the 2147483647 an int32_t can hold, so channel 0 is
// clamped. The kilohertz channel and the double channel still carry the full value.
TEST(Reporting, FrequencyBeyondThe32BitRangeSaturates) {
  Load();
  test::MeterReplies({Frame(5, 0x3FFF)}); // digit groups at face value: 2665000 kHz
  EXPECT_EQ(::EA(0), std::numeric_limits<int32_t>::max());
  // The clamped value is 0x7FFFFFFF, and its low half 0xFFFF is -1 as a signed 16-bit number.
  EXPECT_EQ(Low16(::EA(0)), -1); // what a 16-bit host sees
  EXPECT_EQ(::EA(1), 2665000);
  EXPECT_DOUBLE_EQ(::EAD(0), 2665000000.0);
}

// A channel number out of range is answered without touching the port. The double functions then
// give -777, which a host can tell from the 777 of a missing reading; the integer functions give
// 777 in both cases.
TEST(Reporting, ChannelsOutsideTheRangeDoNotPoll) {
  Load();
  test::MeterReplies({Frame(33, kWord1234)});
  // Drops the calls Load made to open the port, so that the log checked below holds only what the
  // channel calls do.
  fake::ClearCalls();
  for (const int16_t k : {-1, 5, 32767, -32768}) EXPECT_EQ(::EA(k), 777) << k;
  for (const int16_t k : {-1, 4, 32767}) EXPECT_EQ(::EAD(k), -777.0) << k;
  for (const int16_t k : {-1, 5}) EXPECT_STREQ(::NEA(k), "") << k;
  for (const int16_t k : {-1, 4}) EXPECT_STREQ(::NEAD(k), "") << k;
  for (const int16_t k : {1, 2, 3, 4}) EXPECT_STREQ(::NEA(k), "") << k; // nothing acquired yet
  for (const int16_t k : {1, 2, 3}) EXPECT_STREQ(::NEAD(k), "") << k;
  EXPECT_TRUE(fake::ActionLog().empty());
  EXPECT_EQ(*::PEAD(4), -777.0);
}

TEST(Reporting, SilentMeterGivesNoReadingAndEmptyNames) {
  Load();
  test::MeterReplies({Frame(33, kWord1234)});
  EXPECT_STREQ(::NEA(0), "A =");
  EXPECT_STREQ(::NEAD(0), "A =");
  test::MeterSilent();
  for (int16_t k = 0; k < kEaChannels; ++k) EXPECT_EQ(::EA(k), 777) << k;
  for (int16_t k = 0; k < kEadChannels; ++k) EXPECT_EQ(::EAD(k), 777.0) << k;
  // A failure writes no name: what the last good reading left stays ...
  EXPECT_STREQ(::NEA(4), "A*10 =");
  EXPECT_STREQ(::NEAD(2), "A*10 =");
  // ... until channel 0 empties the table before its failed acquisition.
  EXPECT_STREQ(::NEA(0), "");
  EXPECT_STREQ(::NEA(4), "");
  // The integer and double names are emptied separately: NEA(0) cleared its own table and left
  // this one to NEAD(0).
  EXPECT_STREQ(::NEAD(2), "A*10 =");
  EXPECT_STREQ(::NEAD(0), "");
  EXPECT_STREQ(::NEAD(2), "");
}

// A value call writes the names its mode has and leaves the others alone. Code 12 names channel 2
// and replaces the text, while code 0 names only channels 0 and 1, so the "10*V =" of code 3 is
// still there after EA(0).
TEST(Reporting, NamesOfTheLastModeSurviveUntilChannelZeroEmptiesThem) {
  struct Case {
    const char* what;
    uint8_t newCode;
    const char* nea2;
  };
  const Case cases[] = {
      {"new mode names channel 2", 12, "kOhms"},
      {"new mode leaves channel 2", 0, "10*V ="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Load();
    test::MeterReplies({Frame(3, kWord1234)});
    EXPECT_STREQ(::NEA(0), "V =");
    test::MeterReplies({Frame(c.newCode, kWord1234)});
    (void)::EA(0);
    EXPECT_STREQ(::NEA(2), c.nea2);
  }
}

TEST(Reporting, AnyAcquisitionWritesNamesOnlyChannelZeroEmpties) {
  Load();
  test::MeterReplies({Frame(33, kWord1234)});
  (void)::EAD(0); // no name function yet
  // The one reading taken by EAD(0) filled both name tables, so these calls find names without a
  // poll of their own.
  EXPECT_STREQ(::NEA(4), "A*10 =");
  EXPECT_STREQ(::NEAD(2), "A*10 =");
  test::MeterReplies({Frame(0, kWord1234)});
  EXPECT_STREQ(::NEAD(0), "mV*10 =");
  EXPECT_STREQ(::NEAD(2), "");      // emptied by ::NEAD(0)
  EXPECT_STREQ(::NEA(4), "A*10 ="); // ::NEAD(0) leaves the integer names
  // The reading NEAD(0) took was in mode 0, which overwrites integer names 0 and 1; channel 4
  // still has its text from mode 33.
  EXPECT_STREQ(::NEA(1), "mV*10 +32768 =");
}

// Three different frames show that no call reuses an earlier reading: EA(1) gives the second
// frame's 2 with the offset, where a kept first frame would give 32769, and EA(2) gives ten times
// the third frame's 3.
TEST(Reporting, EachReadingCallPollsAgain) {
  Load();
  test::MeterReplies({Frame(3, 0x2001), Frame(3, 0x1001), Frame(3, 0x3001)}); // 1, 2, 3 V
  EXPECT_EQ(::EA(0), 1);
  EXPECT_EQ(::EA(1), 2 + 32768);
  EXPECT_EQ(::EA(2), 30);
  EXPECT_EQ(Polls(), 3);
}

TEST(Reporting, DoubleChannelZeroTakesCodes64To68Alike) {
  for (const uint8_t code : {64, 65, 66, 67, 68}) {
    SCOPED_TRACE(static_cast<int>(code));
    Load();
    test::MeterReplies({Frame(code, 0xAB11)}); // 23.5
    EXPECT_DOUBLE_EQ(::EAD(0), 23.5);
  }
  // The library is still loaded from the last pass of the loop, so this poll is answered with code
  // 68.
  EXPECT_STREQ(::NEAD(0), DEG "C");
  test::MeterReplies({Frame(67, 0xAB11)});
  EXPECT_STREQ(::NEAD(0), ""); // 67 names nothing
  // Code 67 is in the double table only, so the integer side has no value for it.
  EXPECT_EQ(::EA(0), 777);
}

#undef MU
#undef DEG

} // namespace
} // namespace ml::tes2730
