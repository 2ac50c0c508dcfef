// The channels of a library, found and read as a card host does it: by the
// name functions, channel 0 first, then the higher channels while they have
// names. Every value call goes to the library; a name only as often as it
// is worth its cost.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/acquire/library.h"
#include "host/measurement.h"

namespace ml::host {

struct ValueRules {
  bool positiveNoReading = false; // 777 means no reading (TES2730)
};
Status Classify(double value, const ValueRules& rules);

// The channels of the given forms that a library offers now, with their
// names: channel 0 first, then 1, 2 ... while they have names, asking no
// further than the profile says a channel can exist. Channel 0 of each form
// is always there, named or not: it is the meter's reading.
std::vector<Named> FindChannels(const Functions& f, const Profile& profile = {},
                                const std::vector<Form>& forms = {Form::kDouble, Form::kInteger});

// The readings of a log or of `read` over channels found once: every value
// each time, and the names only as often as they are worth their cost. A
// name that costs an exchange is read when due (every namesEvery seconds; 0:
// before every value); one that costs nothing is read after every value, so
// that it describes the reading just taken. A row carries the latest name.
class ChannelReader {
public:
  using Clock = std::chrono::steady_clock;

  // channels: the chosen ones, with the names their discovery read at `found`.
  ChannelReader(const Functions& f, const Profile& profile, std::vector<Named> channels,
                ValueRules rules, double namesEvery, Clock::time_point found);

  std::vector<Reading> Take(Clock::time_point now);
  // The same library loaded anew: its functions are bound again.
  void Rebind(const Functions& f) { f_ = &f; }

private:
  bool NameIsFree(const Channel& c) const { return c.index >= profile_.freeNamesFrom; }

  const Functions* f_;
  Profile profile_;
  std::vector<Named> channels_;
  ValueRules rules_;
  std::chrono::duration<double> namesEvery_;
  Clock::time_point namesAt_;
};

} // namespace ml::host
