// The channels of a library, found and read as a card host does it: by the
// name functions, channel 0 first, then the higher channels while they have
// names. Every value call goes to the library; a name only as often as it
// is worth its cost.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/acquire/library.h"
#include "host/measurement.h"
#include "meters/units.h"

namespace ml::host {

struct ValueRules {
  bool answers777 = false; // 777 means no reading (TES2730)
  // The library's name texts; with answers777, a 777 on channel 0 whose
  // name is in it is checked for being a reading.
  const meters::UnitTable* units = nullptr;
};
Status Classify(double value, const ValueRules& rules);

// The name a library gives a channel now, as bytes (at most 256 of them).
std::string ReadName(const Functions& f, const Channel& channel);

// The channels of the given forms that a library offers now, with their
// names: channel 0 first, then 1, 2 ... while they have names, asking no
// further than the meter's channels go, nor past doubleBound double ones.
// Channel 0 of each form is always there, named or not: it is the meter's
// reading.
std::vector<Named> FindChannels(const Functions& f,
                                const meters::Meter& meter = meters::kUnknownMeter,
                                const std::vector<Form>& forms = {Form::kDouble, Form::kInteger},
                                int16_t doubleBound = kMaxChannels);

// The readings of a log or of `read` over channels found once: every value
// each time, and the names only as often as they are worth their cost. A
// name that costs an exchange is read when due (every namesEvery seconds; 0:
// before every value); one that costs nothing is read after every value, so
// that it describes the reading just taken. A row carries the latest name.
//
// A reading that shows the function may have changed (its status changed,
// its value jumped by a large factor or across zero, a name that costs
// nothing changed, or its name means no known unit) is not given with the
// names read before it: the names are read again and then the values, and
// the two belong together once those values agree with the suspect ones, as
// the names lie between two readings of one function.
class ChannelReader {
public:
  using Clock = std::chrono::steady_clock;
  // Whether a reading's name means a unit the command knows; unset: all do.
  using NameCheck = std::function<bool(const Reading&)>;

  // A re-read that never settles (the dial still turning) gives up after
  // this many rounds, and the reading is not given as ok.
  static constexpr int kSettleRounds = 3;

  // channels: the chosen ones, with the names their discovery read at `found`.
  ChannelReader(const Functions& f, const meters::Meter& meter, std::vector<Named> channels,
                ValueRules rules, double namesEvery, Clock::time_point found, NameCheck known = {});

  // A first reading, right after the names were found, so that the first
  // row is held against a reading rather than read twice. Without it the
  // first row's names are read again around its value.
  void Prime(Clock::time_point now);
  std::vector<Reading> Take(Clock::time_point now);
  // The name of a channel as the latest reading left it: a chosen one's,
  // or a free one's read after the values (so of the same frame).
  std::string LatestName(const Channel& c) const;
  // The same library loaded anew: its functions are bound again, and its
  // names read before the next value, as the meter may have been turned.
  void Rebind(const Functions& f) {
    f_ = &f;
    namesDue_ = true;
    Unverified();
  }

private:
  bool NameIsFree(const Channel& c) const { return c.index >= meter_->freeNamesFrom; }
  void ConfirmReadings(std::vector<Reading>& out);
  void Unverified();
  // False when no name costs an exchange.
  bool ReadCostlyNames(Clock::time_point now);
  // The values, each with the latest name, then the free names after them.
  std::vector<Reading> ReadValues();
  // The free names of the channels that are not chosen, read after the
  // values: they tell a change of function between two readings (the
  // TES2730 leaves its mode's names there; the MY77's describe its frame).
  std::vector<Named> Trace() const;
  bool Suspect(const std::vector<Reading>& before, const std::vector<Named>& traceBefore,
               const std::vector<Reading>& after, const std::vector<Named>& traceAfter);

  const Functions* f_;
  const meters::Meter* meter_;
  std::vector<Named> channels_;
  ValueRules rules_;
  std::chrono::duration<double> namesEvery_;
  Clock::time_point namesAt_;
  NameCheck known_;
  bool namesDue_ = false;
  bool unknownAsked_ = false; // a name of no known unit read again once already
  std::vector<Reading> last_;
  std::vector<Named> lastTrace_;
};

} // namespace ml::host
