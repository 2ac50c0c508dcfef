#include "host/acquire/channels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/core.h>

#include "host/output/text.h"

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
  if (rules.positiveNoReading && value == 777.0) return Status::kNoReading;
  return Status::kOk;
}

std::vector<Named> FindChannels(const Functions& f, const Profile& profile,
                                const std::vector<Form>& forms) {
  std::vector<Named> all;
  for (Form form : kForms) {
    if (std::find(forms.begin(), forms.end(), form) == forms.end()) continue;
    const int16_t limit = form == Form::kDouble ? profile.doubleChannels : profile.integerChannels;
    for (Named& n : FindForm(f, form, limit)) all.push_back(std::move(n));
  }
  return all;
}

ChannelReader::ChannelReader(const Functions& f, const Profile& profile,
                             std::vector<Named> channels, ValueRules rules, double namesEvery,
                             Clock::time_point found)
    : f_(&f),
      profile_(profile),
      channels_(std::move(channels)),
      rules_(rules),
      namesEvery_(namesEvery),
      namesAt_(found) {}

std::vector<Reading> ChannelReader::Take(Clock::time_point now) {
  if (namesEvery_.count() == 0 || now - namesAt_ >= namesEvery_) {
    namesAt_ = now;
    for (Form form : kForms) {
      const auto ofForm = [&](const Named& n) { return n.channel.form == form; };
      if (std::none_of(channels_.begin(), channels_.end(), ofForm)) continue;
      // Channel 0's name first, chosen or not: on a TES2730 it is what
      // polls the meter and clears the names a former mode left.
      const Channel zero{form, 0};
      if (NameIsFree(zero)) continue;
      const std::string first = NameOf(*f_, form, 0);
      for (Named& n : channels_) {
        if (!ofForm(n) || NameIsFree(n.channel)) continue;
        n.name = n.channel == zero ? first : NameOf(*f_, form, n.channel.index);
      }
    }
  }
  std::vector<Reading> out;
  for (const Named& n : channels_) {
    const double value = ValueOf(*f_, n.channel);
    out.push_back({n.channel, value, Classify(value, rules_), n.name});
  }
  for (std::size_t i = 0; i < channels_.size(); ++i) {
    Named& n = channels_[i];
    if (NameIsFree(n.channel)) out[i].name = n.name = NameOf(*f_, n.channel.form, n.channel.index);
  }
  return out;
}

} // namespace ml::host
