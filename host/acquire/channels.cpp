#include "host/acquire/channels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/core.h>

#include "host/text/text.h"

namespace ml::host {
namespace {

constexpr Form kForms[] = {Form::kDouble, Form::kInteger};

std::string NameOf(const Functions& f, Form form, int16_t index) {
  const char* text = form == Form::kDouble ? f.NEAD(index) : f.NEA(index);
  // A name is at most 21 characters; a broken library gets no further read.
  return text != nullptr ? std::string(text, strnlen(text, 256)) : "";
}

double ValueOf(const Functions& f, const Channel& c) {
  return c.form == Form::kDouble ? f.EAD(c.index) : static_cast<double>(f.EA(c.index));
}

// Channel 0 first, then 1, 2 ... while they have names.
std::vector<Named> FindForm(const Functions& f, Form form, int16_t limit = kMaxChannels) {
  std::vector<Named> found{{{form, 0}, NameOf(f, form, 0)}};
  for (int16_t i = 1; i < limit; ++i) {
    std::string name = NameOf(f, form, i);
    if (name.empty()) break;
    found.push_back({{form, i}, std::move(name)});
  }
  return found;
}

} // namespace

Status Classify(double value, const ValueRules& rules) {
  if (!std::isfinite(value)) return Status::kInvalid;
  if (value == -777.0) return Status::kNotAvailable;
  if (rules.answers777 && value == 777.0) return Status::kNoReading;
  return Status::kOk;
}

std::string ReadName(const Functions& f, const Channel& channel) {
  return NameOf(f, channel.form, channel.index);
}

std::vector<Named> FindChannels(const Functions& f, const meters::Meter& meter,
                                const std::vector<Form>& forms, int16_t doubleBound) {
  std::vector<Named> all;
  for (Form form : kForms) {
    if (std::find(forms.begin(), forms.end(), form) == forms.end()) continue;
    const int16_t limit =
        form == Form::kDouble ? std::min(meter.doubleChannels, doubleBound) : meter.integerChannels;
    for (Named& n : FindForm(f, form, limit)) all.push_back(std::move(n));
  }
  return all;
}

ChannelReader::ChannelReader(const Functions& f, const meters::Meter& meter,
                             std::vector<Named> channels, ValueRules rules, double namesEvery,
                             Clock::time_point found, NameCheck known)
    : f_(&f),
      meter_(&meter),
      channels_(std::move(channels)),
      rules_(rules),
      namesEvery_(namesEvery),
      namesAt_(found),
      known_(std::move(known)) {
  Unverified();
}

void ChannelReader::Unverified() {
  // The names as found, with no value yet: the first reading is checked
  // against them as against a reading of no value, so that its names are
  // read again around it.
  last_.clear();
  for (const Named& n : channels_) last_.push_back({n.channel, 0, Status::kNotAvailable, n.name});
  lastTrace_.clear();
}

bool ChannelReader::ReadCostlyNames(Clock::time_point now) {
  namesAt_ = now;
  namesDue_ = false;
  bool read = false;
  for (Form form : kForms) {
    const auto ofForm = [&](const Named& n) { return n.channel.form == form; };
    if (std::none_of(channels_.begin(), channels_.end(), ofForm)) continue;
    // Channel 0's name first, chosen or not: on a TES2730 it is what
    // polls the meter and clears the names a former mode left.
    const Channel zero{form, 0};
    if (NameIsFree(zero)) continue;
    read = true;
    const std::string first = NameOf(*f_, form, 0);
    for (Named& n : channels_) {
      if (!ofForm(n) || NameIsFree(n.channel)) continue;
      n.name = n.channel == zero ? first : NameOf(*f_, form, n.channel.index);
    }
  }
  return read;
}

std::vector<Reading> ChannelReader::ReadValues() {
  std::vector<Reading> out;
  for (const Named& n : channels_) {
    const double value = ValueOf(*f_, n.channel);
    out.push_back({n.channel, value, Classify(value, rules_), n.name});
  }
  ConfirmReadings(out);
  for (std::size_t i = 0; i < channels_.size(); ++i) {
    Named& n = channels_[i];
    if (NameIsFree(n.channel)) out[i].name = n.name = NameOf(*f_, n.channel.form, n.channel.index);
  }
  return out;
}

void ChannelReader::ConfirmReadings(std::vector<Reading>& out) {
  if (!rules_.answers777 || rules_.units == nullptr) return;
  // A TES2730 gives 777 both for a display of 777 and for no reading at
  // all. A reading it is when channel 0's name, asked again at once, still
  // names the mode the reading carried: the name of a failed acquisition
  // is empty, and a mode without channel 0 is in no table.
  for (std::size_t i = 0; i < out.size(); ++i) {
    Reading& r = out[i];
    if (r.status != Status::kNoReading || r.channel.index != 0 ||
        meters::FindUnit(*rules_.units, r.channel.form, 0, r.name) == nullptr) {
      continue;
    }
    const std::string again = NameOf(*f_, r.channel.form, 0);
    if (again == r.name) r.status = Status::kOk;
    r.name = channels_[i].name = again;
  }
}

std::vector<Named> ChannelReader::Trace() const {
  std::vector<Named> trace;
  for (Form form : kForms) {
    const int16_t limit = form == Form::kDouble ? meter_->doubleChannels : meter_->integerChannels;
    for (int16_t i = meter_->freeNamesFrom; i < limit; ++i) {
      const Channel c{form, i};
      const bool chosen = std::any_of(channels_.begin(), channels_.end(),
                                      [&](const Named& n) { return n.channel == c; });
      if (!chosen) trace.push_back({c, NameOf(*f_, form, i)});
    }
  }
  return trace;
}

namespace {

int Sign(double v) { return (v > 0) - (v < 0); }

// A range of a meter spans a factor of 10; readings of one function rarely
// move by a third of that between two rows, while a turn of the dial mostly
// does (1.5 kilohms to 230 V AC).
constexpr double kJump = 3;

// A turn of the dial mostly moves the value by a large factor, or across
// zero, or to a status of its own.
bool Jumped(const Reading& before, const Reading& after) {
  if (after.status != Status::kOk) return false; // no unit to give it
  if (before.status != Status::kOk) return true;
  if (Sign(before.value) != Sign(after.value)) return true;
  if (after.value == 0) return false;
  const double ratio = std::fabs(after.value / before.value);
  return !(ratio < kJump && ratio > 1 / kJump);
}

bool SameNames(const std::vector<Named>& a, const std::vector<Named>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const Named& x, const Named& y) { return x.name == y.name; });
}

} // namespace

bool ChannelReader::Suspect(const std::vector<Reading>& before,
                            const std::vector<Named>& traceBefore,
                            const std::vector<Reading>& after,
                            const std::vector<Named>& traceAfter) {
  if (!SameNames(traceBefore, traceAfter)) return true;
  bool unknown = false;
  for (std::size_t i = 0; i < after.size(); ++i) {
    const Reading& a = after[i];
    // A free name was read after its value: it changes only with the frame.
    if (NameIsFree(a.channel)) {
      if (i < before.size() && before[i].name != a.name) return true;
      continue;
    }
    if (i < before.size() && Jumped(before[i], a)) return true;
    if (a.status == Status::kOk && known_ && !known_(a)) unknown = true;
  }
  // A name of no known unit is asked again once, not at every reading of a
  // function the command does not know.
  if (!unknown) {
    unknownAsked_ = false;
    return false;
  }
  if (unknownAsked_) return false;
  unknownAsked_ = true;
  return true;
}

std::vector<Reading> ChannelReader::Take(Clock::time_point now) {
  // Before the first reading (see Prime) the names that cost nothing are
  // unknown, and the reading of no value: the first one is always checked.
  std::vector<Named> trace = lastTrace_;
  if (namesDue_ || namesEvery_.count() == 0 || now - namesAt_ >= namesEvery_) {
    if (ReadCostlyNames(now)) trace = Trace();
  }
  std::vector<Reading> out = ReadValues();
  std::vector<Named> traceAfter = Trace();
  bool suspect = Suspect(last_, trace, out, traceAfter);
  for (int round = 0; suspect && round < kSettleRounds; ++round) {
    // The function may have changed since the names were read: the names
    // again, then values that agree with the suspect ones, so that the
    // names lie between two readings of the same function.
    trace = ReadCostlyNames(now) ? Trace() : traceAfter;
    std::vector<Reading> again = ReadValues();
    std::vector<Named> againTrace = Trace();
    suspect = Suspect(out, trace, again, againTrace);
    out = std::move(again);
    traceAfter = std::move(againTrace);
  }
  if (suspect) {
    // Still turning: the names may be either function's.
    for (Reading& r : out) {
      if (r.status == Status::kOk) r.status = Status::kChanging;
    }
  }
  last_ = out;
  lastTrace_ = std::move(traceAfter);
  return out;
}

void ChannelReader::Prime(Clock::time_point now) {
  // A reading of its own, checked against the names found as any first
  // reading is (their frame may be gone: a TES2730's mode, a Metex dial).
  Take(now);
}

std::string ChannelReader::LatestName(const Channel& c) const {
  for (const Named& n : channels_) {
    if (n.channel == c) return n.name;
  }
  for (const Named& n : lastTrace_) {
    if (n.channel == c) return n.name;
  }
  return "";
}

} // namespace ml::host
