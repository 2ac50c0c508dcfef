// The host's pieces without a library file: channel discovery and reading
// over a fake set of functions, the CSV row, the plot and the text rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "host/acquire/channels.h"
#include "host/cli/options.h"
#include "host/errors.h"
#include "host/output/csv.h"
#include "host/output/plot.h"
#include "host/text/text.h"

namespace ml::host {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A library as a list of names per channel, recording every call.
struct Fake {
  std::vector<std::string> eadNames;
  std::vector<std::string> eaNames;
  double value = 1.5;
  bool endless = false; // every channel has a name
  std::vector<std::string> calls;
  // A meter whose dial turns: each EAD0 gives the next value, each NEAD0
  // the next name (the last one stays); empty: value and eadNames.
  std::vector<double> values;
  std::vector<std::string> names0;
  std::size_t valuesAt = 0, namesAt = 0;
};
Fake* gFake = nullptr;

const char* NameFrom(const std::vector<std::string>& names, int16_t channel) {
  static std::string buffer;
  buffer = gFake->endless                                                     ? "x"
           : channel >= 0 && static_cast<std::size_t>(channel) < names.size() ? names[channel]
                                                                              : "";
  return buffer.c_str();
}
template <typename T>
const T& Next(const std::vector<T>& script, std::size_t& at) {
  const T& item = script[std::min(at, script.size() - 1)];
  ++at;
  return item;
}

const char* FakeNEAD(int16_t c) {
  gFake->calls.push_back("NEAD" + std::to_string(c));
  if (c == 0 && !gFake->names0.empty()) return Next(gFake->names0, gFake->namesAt).c_str();
  return NameFrom(gFake->eadNames, c);
}
const char* FakeNEA(int16_t c) {
  gFake->calls.push_back("NEA" + std::to_string(c));
  return NameFrom(gFake->eaNames, c);
}
double FakeEAD(int16_t c) {
  gFake->calls.push_back("EAD" + std::to_string(c));
  if (c == 0 && !gFake->values.empty()) return Next(gFake->values, gFake->valuesAt);
  return gFake->value + c;
}
int32_t FakeEA(int16_t c) {
  gFake->calls.push_back("EA" + std::to_string(c));
  return static_cast<int32_t>(std::lround(gFake->value * 10)) + c;
}

class Channels : public ::testing::Test {
protected:
  void SetUp() override {
    gFake = &fake_;
    f_.EA = &FakeEA;
    f_.NEA = &FakeNEA;
    f_.EAD = &FakeEAD;
    f_.NEAD = &FakeNEAD;
  }
  void TearDown() override { gFake = nullptr; }
  Fake fake_;
  Functions f_{};
};

std::vector<std::string> Labels(const std::vector<Named>& found) {
  std::vector<std::string> out;
  for (const Named& n : found) out.push_back(Label(n.channel) + "=" + n.name);
  return out;
}

TEST_F(Channels, ChannelZeroFirstThenHigherWhileNamed) {
  fake_.eadNames = {"V ", "10*V ", "", "never asked"};
  fake_.eaNames = {"V =", "V +32768 =", "10*V ="};
  EXPECT_THAT(Labels(FindChannels(f_)),
              ElementsAre("EAD0=V ", "EAD1=10*V ", "EA0=V =", "EA1=V +32768 =", "EA2=10*V ="));
  EXPECT_THAT(fake_.calls, ElementsAre("NEAD0", "NEAD1", "NEAD2", "NEA0", "NEA1", "NEA2", "NEA3"));
}

TEST_F(Channels, ChannelZeroStaysWithoutAName) {
  // A silent TES2730 names nothing; its channel 0 still is the reading.
  EXPECT_THAT(Labels(FindChannels(f_)), ElementsAre("EAD0=", "EA0="));
}

TEST_F(Channels, DiscoveryStopsAtTheBound) {
  fake_.endless = true;
  EXPECT_EQ(FindChannels(f_).size(), 2u * kMaxChannels);
}

// The three meters' facts, as the command reads them.
const meters::Meter& kMetex = *meters::ByLibrary("tansy1");
const meters::Meter& kMy77 = *meters::ByLibrary("sorel1");
const meters::Meter& kTes = *meters::ByLibrary("vireo1");

TEST_F(Channels, DiscoveryAsksNoFurtherThanTheProfileSays) {
  fake_.endless = true;
  EXPECT_THAT(Labels(FindChannels(f_, kMetex, {Form::kDouble})), ElementsAre("EAD0=x"));
  EXPECT_THAT(fake_.calls, ElementsAre("NEAD0"));
  fake_.calls.clear();
  EXPECT_EQ(FindChannels(f_, kTes, {Form::kDouble, Form::kInteger}).size(), 9u);
  EXPECT_EQ(fake_.calls.size(), 9u);
}

TEST_F(Channels, NamesAreReadOnlyAsOftenAsTheyCost) {
  using Clock = ChannelReader::Clock;
  const auto t0 = Clock::time_point{};
  const auto at = [&](double s) {
    return t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
  };
  const struct {
    const char* name;
    const meters::Meter& meter;
    std::vector<Channel> channels;
    double namesEvery;
    std::vector<double> takes;
    std::vector<std::string> calls;
  } cases[] = {
      // Every Metex name is an exchange: at the start (discovery) and when due.
      {"Metex",
       kMetex,
       {{Form::kDouble, 0}},
       2,
       {0.5, 1.9, 2.0, 3.0},
       {"EAD0", "EAD0", "NEAD0", "EAD0", "EAD0"}},
      {"Metex before every value",
       kMetex,
       {{Form::kDouble, 0}},
       0,
       {0.1, 0.2},
       {"NEAD0", "EAD0", "NEAD0", "EAD0"}},
      // The MY77's names cost nothing: after every value, also the other
      // form's, which describes the same frame.
      {"MY77",
       kMy77,
       {{Form::kDouble, 0}},
       2,
       {0.1, 0.2},
       {"EAD0", "NEAD0", "NEA0", "EAD0", "NEAD0", "NEA0"}},
      // Channel 0 of a TES2730 polls; the higher names come from the
      // reading, and every one is read after each reading (shown here: the
      // calls that poll, and the names of chosen channels).
      {"TES2730",
       kTes,
       {{Form::kDouble, 0}, {Form::kDouble, 2}},
       2,
       {1.0, 2.5},
       {"EAD0", "EAD2", "NEAD2", "NEAD0", "EAD0", "EAD2", "NEAD2"}},
      // Channel 0's name is read even when only a higher one is chosen: it
      // clears the names a former mode left.
      {"TES2730 higher only", kTes, {{Form::kDouble, 2}}, 1, {1.5}, {"NEAD0", "EAD2", "NEAD2"}},
  };
  for (const auto& c : cases) {
    fake_.calls.clear();
    fake_.eadNames = {"a", "b", "c", "d"};
    std::vector<Named> found;
    for (const Channel& ch : c.channels) found.push_back({ch, "found"});
    ChannelReader reader(f_, c.meter, found, {}, c.namesEvery, t0);
    reader.Take(t0); // the first reading, checked against its names
    fake_.calls.clear();
    for (double s : c.takes) reader.Take(at(s));
    std::vector<std::string> shown;
    for (const std::string& call : fake_.calls) {
      const bool name = call.starts_with("N");
      const bool chosen = std::any_of(c.channels.begin(), c.channels.end(),
                                      [&](const Channel& ch) { return call == "N" + Label(ch); });
      if (!name || call.ends_with("D0") || call == "NEA0" || chosen) shown.push_back(call);
    }
    EXPECT_EQ(shown, c.calls) << c.name;
  }
}

// Also before the first reading, which has no reading before it to be held
// against but the names as they stand.
TEST_F(Channels, TheHigherNamesOfATes2730AreReadAfterEveryReading) {
  ChannelReader reader(f_, kTes, {{{Form::kDouble, 0}, "V "}}, {}, 2, {});
  reader.Take({});
  fake_.calls.clear();
  reader.Take({});
  EXPECT_THAT(fake_.calls,
              ElementsAre("EAD0", "NEAD1", "NEAD2", "NEAD3", "NEA1", "NEA2", "NEA3", "NEA4"));
}

// A turn of the dial between a name and a value: the row still carries the
// name of its own value.
TEST_F(Channels, ARowCarriesTheNameOfItsOwnReading) {
  const struct {
    const char* what;
    std::vector<double> values;      // EAD0, one per call
    std::vector<std::string> names0; // NEAD0, one per call
    std::vector<std::string> calls;  // after discovery, over two readings 1 s apart
    double value;                    // of the second row
    std::string name;
    Status status;
  } cases[] = {
      {"steady", {1.5, 1.6}, {"volts"}, {"EAD0", "EAD0"}, 1.6, "volts", Status::kOk},
      {"small change", {1.5, 3.0}, {"volts"}, {"EAD0", "EAD0"}, 3.0, "volts", Status::kOk},
      {"jump by a large factor",
       {1.5, 1500, 1500},
       {"ohms"},
       {"EAD0", "EAD0", "NEAD0", "EAD0"},
       1500,
       "ohms",
       Status::kOk},
      {"fall by a large factor",
       {230, 1.5, 1.5},
       {"volts"},
       {"EAD0", "EAD0", "NEAD0", "EAD0"},
       1.5,
       "volts",
       Status::kOk},
      {"sign", {1.5, -1.5, -1.5}, {"x"}, {"EAD0", "EAD0", "NEAD0", "EAD0"}, -1.5, "x", Status::kOk},
      {"to zero", {1.5, 0, 0}, {"ohms"}, {"EAD0", "EAD0", "NEAD0", "EAD0"}, 0, "ohms", Status::kOk},
      {"status", {-777, 1.5, 1.5}, {"x"}, {"EAD0", "EAD0", "NEAD0", "EAD0"}, 1.5, "x", Status::kOk},
      {"lost: nothing to name",
       {1.5, -777},
       {"x"},
       {"EAD0", "EAD0"},
       -777,
       "volts",
       Status::kNotAvailable},
      // The value read after the name jumped again: the name is read once
      // more, until two values agree around it.
      {"turned twice",
       {1.5, 1500, 0.2, 0.2},
       {"ohms", "amperes"},
       {"EAD0", "EAD0", "NEAD0", "EAD0", "NEAD0", "EAD0"},
       0.2,
       "amperes",
       Status::kOk},
      {"never settles",
       {1.5, 1500, 1.5, 1500, 1.5, 1500},
       {"a", "b", "c"},
       {"EAD0", "EAD0", "NEAD0", "EAD0", "NEAD0", "EAD0", "NEAD0", "EAD0"},
       1.5,
       "c",
       Status::kChanging},
  };
  for (const auto& c : cases) {
    fake_ = {};
    // The first reading is checked against its names: two values, a name.
    fake_.values = c.values;
    fake_.names0 = c.names0;
    if (c.values.front() != -777) {
      fake_.values.insert(fake_.values.begin(), c.values.front());
      fake_.names0.insert(fake_.names0.begin(), "volts");
    }
    ChannelReader reader(f_, kMetex, {{{Form::kDouble, 0}, "volts"}}, {}, 10, {});
    reader.Take(ChannelReader::Clock::time_point{} + std::chrono::seconds(1));
    fake_.calls.clear();
    const Reading r = reader.Take(ChannelReader::Clock::time_point{} + std::chrono::seconds(2))[0];
    EXPECT_EQ(fake_.calls, std::vector<std::string>(c.calls.begin() + 1, c.calls.end())) << c.what;
    EXPECT_EQ(r.value, c.value) << c.what;
    EXPECT_EQ(r.name, c.name) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
  }
}

// An MY77's name is read after its value; a frame may end between the two.
TEST_F(Channels, AFreeNameThatChangedIsReadAgainWithItsValue) {
  fake_.values = {1.5, 1.5, 1.6, 1500};
  fake_.names0 = {"V", "V", "Ohm"};
  ChannelReader reader(f_, kMy77, {{{Form::kDouble, 0}, "V"}}, {}, 10, {});
  reader.Take({});
  fake_.calls.clear();
  const Reading r = reader.Take({})[0];
  EXPECT_THAT(fake_.calls, ElementsAre("EAD0", "NEAD0", "NEA0", "EAD0", "NEAD0", "NEA0"));
  EXPECT_EQ(r.value, 1500);
  EXPECT_EQ(r.name, "Ohm");
}

// The first reading of a log comes after the names its channels were found
// with: a turn of the dial between them would leave it a wrong name.
TEST_F(Channels, TheFirstReadingIsCheckedAgainstItsNames) {
  fake_.values = {1500, 1500};
  fake_.names0 = {"ohms"};
  ChannelReader reader(f_, kMetex, {{{Form::kDouble, 0}, "volts"}}, {}, 10, {});
  const Reading r = reader.Take({})[0];
  EXPECT_THAT(fake_.calls, ElementsAre("EAD0", "NEAD0", "EAD0"));
  EXPECT_EQ(r.name, "ohms");
  EXPECT_EQ(r.status, Status::kOk);
}

TEST_F(Channels, ANameOfNoKnownUnitIsAskedAgainOnce) {
  fake_.names0 = {"   "};
  ChannelReader reader(f_, kMetex, {{{Form::kDouble, 0}, "volts"}}, {}, 10, {},
                       [](const Reading& r) { return r.name != "   "; });
  const auto at = [](int s) {
    return ChannelReader::Clock::time_point{} + std::chrono::seconds(s);
  };
  // The first reading, checked against its name, which is of no known unit:
  // asked once more.
  reader.Take(at(1));
  EXPECT_THAT(fake_.calls, ElementsAre("EAD0", "NEAD0", "EAD0", "NEAD0", "EAD0"));
  fake_.calls.clear();
  reader.Take(at(3)); // still unknown: not asked at every reading
  EXPECT_THAT(fake_.calls, ElementsAre("EAD0"));
}

// A TES2730 leaves its mode's names on the higher channels: when they
// change, channel 0's name is read again at once.
TEST_F(Channels, AChangeOfTheHigherNamesReadsChannelZerosName) {
  fake_.eadNames = {"V ", "10*V "};
  fake_.eaNames = {"V =", "V +32768 ="};
  ChannelReader reader(f_, kTes, {{{Form::kDouble, 0}, "V "}}, {}, 10, {});
  const auto at = [](int s) {
    return ChannelReader::Clock::time_point{} + std::chrono::seconds(s);
  };
  reader.Take(at(1));
  fake_.eadNames = {"A =", "mA =", "A*10 ="};
  fake_.eaNames = {"A =", "A +32768 ="};
  fake_.calls.clear();
  const Reading r = reader.Take(at(2))[0];
  std::vector<std::string> polls;
  for (const std::string& call : fake_.calls) {
    if (!call.starts_with("N") || call.ends_with("D0")) polls.push_back(call);
  }
  EXPECT_THAT(polls, ElementsAre("EAD0", "NEAD0", "EAD0"));
  EXPECT_EQ(r.name, "A =");
}

TEST_F(Channels, ARowCarriesTheLatestNameRead) {
  using Clock = ChannelReader::Clock;
  const auto t0 = Clock::time_point{};
  fake_.eadNames = {"volts"};
  ChannelReader reader(f_, kMetex, {{{Form::kDouble, 0}, "volts"}}, {}, 2, t0);
  EXPECT_EQ(reader.Take(t0).front().name, "volts");
  fake_.eadNames = {"ohms"}; // the dial turned, and the value stayed
  EXPECT_EQ(reader.Take(t0 + std::chrono::seconds(1)).front().name, "volts");
  EXPECT_EQ(reader.Take(t0 + std::chrono::seconds(2)).front().name, "ohms");
  EXPECT_EQ(reader.Take(t0 + std::chrono::seconds(3)).front().name, "ohms");
}

TEST_F(Channels, MissingValuesAreNeverMeasurements) {
  const struct {
    double value;
    bool positiveNoReading;
    Status status;
  } cases[] = {
      {-777.0, false, Status::kNotAvailable}, {-777.0, true, Status::kNotAvailable},
      {777.0, true, Status::kNoReading},      {777.0, false, Status::kOk},
      {NAN, false, Status::kInvalid},         {-776.5, true, Status::kOk},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Classify(c.value, {c.positiveNoReading}), c.status) << c.value;
    const Reading r{{Form::kDouble, 0}, c.value, c.status, ""};
    EXPECT_EQ(FormatValue(r).empty(), c.status != Status::kOk);
  }
}

TEST_F(Channels, A777OfATes2730IsAReadingWhileItsModeIsStillNamed) {
  using Clock = ChannelReader::Clock;
  const auto t0 = Clock::time_point{};
  const ValueRules rules{true, meters::UnitsOf("vireo1")};
  const struct {
    const char* what;
    const char* found; // channel 0's name at discovery
    const char* now;   // what the meter names when asked again
    Status first;
    std::vector<std::string> calls; // channel 0's, in the first reading
    bool asksAgain;                 // in the next reading
  } cases[] = {
      // 0.777 V in the 2 V range: channel 0 is asked again once.
      {"a reading", "mV =", "mV =", Status::kOk, {"EAD0", "NEAD0"}, true},
      // The meter went silent: its name is gone, and so is the question.
      {"silent", "mV =", "", Status::kNoReading, {"EAD0", "NEAD0"}, false},
      // The dial turned in between: not the reading's mode.
      {"dial", "mV =", "Hz", Status::kNoReading, {"EAD0", "NEAD0"}, true},
      // A mode without a table entry (display held) names nothing.
      {"held", "", "", Status::kNoReading, {"EAD0"}, false},
  };
  // Channel 0's calls; the free names of the others tell nothing here.
  const auto zero = [&] {
    std::vector<std::string> calls;
    for (const std::string& call : fake_.calls) {
      if (call == "EAD0" || call == "NEAD0") calls.push_back(call);
    }
    fake_.calls.clear();
    return calls;
  };
  for (const auto& c : cases) {
    fake_.calls.clear();
    fake_.value = 777;
    fake_.eadNames = {c.found};
    ChannelReader reader(f_, kTes, {{{Form::kDouble, 0}, c.found}}, rules, 1e9, t0);
    reader.Take(t0); // the first reading, checked against the names found
    fake_.calls.clear();
    fake_.eadNames = {c.now};
    const auto first = reader.Take(t0);
    EXPECT_EQ(first.front().status, c.first) << c.what;
    EXPECT_EQ(first.front().name, c.found[0] != 0 ? c.now : "") << c.what;
    EXPECT_EQ(zero(), c.calls) << c.what;
    reader.Take(t0);
    const auto again = zero();
    EXPECT_EQ(std::count(again.begin(), again.end(), "NEAD0") > 0, c.asksAgain) << c.what;
  }
}

struct TimeCase {
  const char* text;
  double seconds; // < 0: refused
};

// Its name in the test's name, rather than a dump of its bytes.
void PrintTo(const TimeCase& c, std::ostream* out) { *out << c.text; }

class Times : public ::testing::TestWithParam<TimeCase> {};

TEST_P(Times, BareSecondsOrNumbersWithTheirUnits) {
  const TimeCase& c = GetParam();
  if (c.seconds >= 0) {
    EXPECT_DOUBLE_EQ(ParseSeconds(c.text, "--interval", false), c.seconds);
    return;
  }
  try {
    ParseSeconds(c.text, "--interval", false);
    ADD_FAILURE() << c.text << " taken";
  } catch (const HostError& e) {
    EXPECT_EQ(e.code(), kExitUsage);
    EXPECT_THAT(e.what(), ::testing::StartsWith("--interval: '" + std::string(c.text) + "' "));
  }
}

INSTANTIATE_TEST_SUITE_P(
    All, Times,
    ::testing::Values(TimeCase{"1.5", 1.5}, TimeCase{"500ms", 0.5}, TimeCase{"10s", 10},
                      TimeCase{"2m", 120}, TimeCase{"2min", 120}, TimeCase{"1h", 3600},
                      TimeCase{"1d", 86400}, TimeCase{"1m30s", 90}, TimeCase{".5s", 0.5},
                      TimeCase{"-1", -1}, TimeCase{"0", -1}, TimeCase{"0s", -1},
                      TimeCase{"1e3", -1}, TimeCase{"inf", -1}, TimeCase{"nan", -1},
                      TimeCase{"0x10", -1}, TimeCase{"5 s", -1}, TimeCase{"1.2.3", -1},
                      TimeCase{"s", -1}, TimeCase{"", -1}, TimeCase{"30s1", -1}, TimeCase{"2w", -1},
                      TimeCase{"11575d", -1}),
    [](const auto& p) {
      std::string name;
      for (char c : std::string(p.param.text))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return "t" + name + std::to_string(p.index);
    });

TEST(ChannelNames, ParseAndLabel) {
  const struct {
    const char* text;
    bool valid;
    const char* label;
  } cases[] = {{"EAD0", true, "EAD0"}, {"ea2", true, "EA2"}, {"Ead15", true, "EAD15"},
               {"EA16", false, ""},    {"EA", false, ""},    {"EB0", false, ""},
               {"EAD-1", false, ""},   {"EA 1", false, ""},  {"EAD007", false, ""}};
  for (const auto& c : cases) {
    const auto channel = ParseChannel(c.text);
    EXPECT_EQ(channel.has_value(), c.valid) << c.text;
    if (channel) {
      EXPECT_EQ(Label(*channel), c.label);
    }
  }
}

TEST(Csv, RowsLeaveMissingValuesEmptyWithTheirStatus) {
  setenv("TZ", "XYZ-05:30", 1);
  tzset();
  const auto time =
      std::chrono::system_clock::from_time_t(1700000000) + std::chrono::milliseconds(42);
  EXPECT_EQ(IsoTimestamp(time), "2023-11-15T03:43:20.042+05:30");
  const std::vector<Reading> readings = {
      {{Form::kDouble, 0}, 0.001234, Status::kOk, " volts   "},
      {{Form::kInteger, 1}, 777, Status::kNoReading, ""},
      {{Form::kDouble, 1}, -777, Status::kNotAvailable, "a,\"b\""},
  };
  const Measurement volts{0.001234, "V", Coupling::kDc, Status::kOk};
  const Measurement none{0, "", Coupling::kNone, Status::kNoReading};
  const auto meter = [](const std::string& name, std::vector<Channel> channels) {
    RunMeter m;
    m.name = m.library = name;
    m.channels = std::move(channels);
    return m;
  };
  RunStart run;
  Row row;
  row.time = time;
  row.seconds = 1.5;
  row.meters = {{volts, readings}};
  EXPECT_EQ(CsvRow(run, row),
            "2023-11-15T03:43:20.042+05:30,1.500,0.001234,V,DC,ok,0.001234,volts,ok,,,no reading,,"
            "\"a,\"\"b\"\"\",not available\n");
  row.meters = {{none, {}}, {volts, {}}};
  EXPECT_EQ(CsvRow(run, row),
            "2023-11-15T03:43:20.042+05:30,1.500,,,,no reading,0.001234,V,DC,ok\n");
  run.meters = {meter("tansy1", {{Form::kDouble, 0}, {Form::kInteger, 3}})};
  EXPECT_EQ(CsvHeader(run),
            "time,seconds,value,unit,coupling,status,EAD0,EAD0 name,EAD0 status,EA3,EA3 name,EA3 "
            "status\n");
  // Several meters: each column after its name; a name with a comma (a
  // library file of that name) stays one column.
  run.meters = {meter("tansy1", {}), meter("a,b", {{Form::kDouble, 1}})};
  EXPECT_EQ(CsvHeader(run),
            "time,seconds,tansy1 value,tansy1 unit,tansy1 coupling,tansy1 status,\"a,b value\","
            "\"a,b unit\",\"a,b coupling\",\"a,b status\",\"a,b EAD1\",\"a,b EAD1 name\",\"a,b "
            "EAD1 status\"\n");
  setenv("TZ", "UTC", 1);
  tzset();
}

TEST(Text, ConvertsTrimsAndEscapes) {
  EXPECT_EQ(ShowText("\xB5"
                     "A +32768 ",
                     false),
            "\xC2\xB5"
            "A +32768");
  EXPECT_EQ(ShowText(" \xB0"
                     "C",
                     false),
            "\xC2\xB0"
            "C");
  EXPECT_EQ(ShowText(" amp\xE8res   ", true), " amp\\xE8res   ");
  EXPECT_EQ(ShowText("a\\b", true), "a\\\\b");
  // A control byte from the line never reaches the terminal or splits a row.
  EXPECT_EQ(ShowText("V\r\n\x1b[2J", false), "V\\x0D\\x0A\\x1B[2J");
  EXPECT_EQ(ShowText(nullptr, false), "");
}

TEST(Plot, TicksAreRoundAndCoverTheRange) {
  EXPECT_THAT(NiceTicks(0, 1, 5),
              ElementsAre(0, 0.2, 0.4, ::testing::DoubleNear(0.6, 1e-12), 0.8, 1.0));
  EXPECT_THAT(NiceTicks(-3, 17, 4), ElementsAre(0, 5, 10, 15));
  const auto small = NiceTicks(4.6e-9, 4.8e-9, 4);
  ASSERT_GE(small.size(), 3u);
  EXPECT_NEAR(small[1] - small[0], 5e-11, 1e-20);
  EXPECT_THAT(NiceTicks(2, 2, 5), ElementsAre(2));
}

TEST(Plot, MissingReadingsBreakTheLineAndStillCount) {
  Plot plot;
  for (int i = 0; i < 6; ++i) {
    const bool missing = i == 2;
    plot.Add("sorel1", i * 0.5, missing ? std::nullopt : std::optional<double>(i * 0.001),
             missing ? "" : "V", missing ? "no reading" : "ok");
  }
  const std::string svg = plot.Render({"Title <&>", "sub", {}});
  const auto count = [&](const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = svg.find(what); at != std::string::npos; at = svg.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("class=\"reading\""), 5u);
  EXPECT_EQ(count("class=\"missing\""), 1u);
  EXPECT_EQ(count("<polyline"), 2u);
  EXPECT_THAT(svg, HasSubstr("<title>Title &lt;&amp;&gt;</title>"));
  EXPECT_THAT(svg, HasSubstr(">Voltage, mV</text>")) << "the unit, with the prefix of its values";
}

TEST(Plot, NoReadingsStillMakeAChart) {
  Plot plot;
  plot.Add("vireo1", 0, std::nullopt, "", "no reading");
  const std::string svg = plot.Render({"t", "s", {}});
  EXPECT_THAT(svg, HasSubstr("no reading had a value"));
  EXPECT_THAT(svg, HasSubstr("</svg>"));
}

} // namespace
} // namespace ml::host
