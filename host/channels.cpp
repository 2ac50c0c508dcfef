/*
 * Asks a meter library, through its table of functions, which numbered inputs it names and what
 * they hold, and turns the answers into readings with a value, a status and a name. FindChannels
 * and TakeReading walk the two forms in kForms order; FindForm finds the channels of one form, and
 * Classify judges each value fetched. FormatValue relies on that status to decide whether there is
 * a number to print. Nothing is cached here, so each call goes to the library again.
 */
#include "host/channels.h"

#include <cmath>
#include <cstring>

#include <fmt/core.h>

#include "host/text.h"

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
std::vector<Named> FindForm(const Functions& f, Form form) {
  // Channel 0 is entered even when its name is empty, so the result is never empty.
  std::vector<Named> found{{{form, 0}, NameOf(f, form, 0)}};
  for (int16_t i = 1; i < kMaxChannels; ++i) {
    std::string name = NameOf(f, form, i);
    // The first gap ends the search: with names at 0, 1 and 3, only 0 and 1 are found.
    if (name.empty()) break;
    found.push_back({{form, i}, std::move(name)});
  }
  return found;
}

} // namespace

std::string Label(const Channel& channel) {
  return fmt::format("{}{}", channel.form == Form::kDouble ? "EAD" : "EA", channel.index);
}

std::optional<Channel> ParseChannel(std::string_view text) {
  std::string upper;
  for (char c : text) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  Form form;
  std::string_view digits = upper;
  // The longer prefix goes first: EAD0 also starts with EA, and the D left over would fail as a
  // digit.
  if (digits.starts_with("EAD")) {
    form = Form::kDouble;
    digits.remove_prefix(3);
  } else if (digits.starts_with("EA")) {
    form = Form::kInteger;
    digits.remove_prefix(2);
  } else {
    return std::nullopt;
  }
  // Two digits at most keep the index at 99 or less: EA07 gives 7, EA007 is refused.
  if (digits.empty() || digits.size() > 2) return std::nullopt;
  int index = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    index = index * 10 + (c - '0');
  }
  if (index >= kMaxChannels) return std::nullopt;
  return Channel{form, static_cast<int16_t>(index)};
}

const char* StatusText(Status status) {
  switch (status) {
  case Status::kOk: return "ok";
  case Status::kNotAvailable: return "not available";
  case Status::kNoReading: return "no reading";
  case Status::kInvalid: return "invalid";
  case Status::kNoDevice: return "no device";
  }
  return "invalid";
}

Status Classify(double value, const ValueRules& rules) {
  // NaN equals nothing, so without this test it would pass both comparisons below and count as ok.
  if (!std::isfinite(value)) return Status::kInvalid;
  if (value == -777.0) return Status::kNotAvailable;
  if (rules.positiveNoReading && value == 777.0) return Status::kNoReading;
  return Status::kOk;
}

std::vector<Named> FindChannels(const Functions& f) {
  std::vector<Named> all;
  for (Form form : kForms) {
    for (Named& n : FindForm(f, form)) all.push_back(std::move(n));
  }
  return all;
}

std::vector<Reading> TakeReading(const Functions& f, const std::vector<Channel>& chosen,
                                 const ValueRules& rules) {
  const auto isChosen = [&](const Channel& c) {
    for (const Channel& want : chosen) {
      if (want == c) return true;
    }
    return false;
  };
  std::vector<Reading> out;
  for (Form form : kForms) {
    std::vector<Named> named;
    if (chosen.empty()) {
      named = FindForm(f, form);
    } else {
      bool any = false;
      for (const Channel& c : chosen) any = any || c.form == form;
      if (!any) continue;
      // Channel 0's name is asked for even when only channel 2 of this form is chosen.
      const std::string first = NameOf(f, form, 0);
      for (int16_t i = 0; i < kMaxChannels; ++i) {
        if (isChosen({form, i})) named.push_back({{form, i}, i == 0 ? first : NameOf(f, form, i)});
      }
    }
    for (const Named& n : named) {
      const double value = ValueOf(f, n.channel);
      out.push_back({n.channel, value, Classify(value, rules), n.name});
    }
  }
  if (chosen.empty()) return out;
  std::vector<Reading> ordered;
  // The readings were taken doubles first and by index; this restores the caller's order. For EA1,
  // EAD0, EA1 the library gives two values, and the reading of EA1 appears twice.
  for (const Channel& c : chosen) {
    for (const Reading& r : out) {
      if (r.channel == c) ordered.push_back(r);
    }
  }
  return ordered;
}

std::string FormatValue(const Reading& reading) {
  if (reading.status != Status::kOk) return "";
  if (reading.channel.form == Form::kInteger) {
    return fmt::format("{}", static_cast<int64_t>(reading.value));
  }
  return FormatDouble(reading.value);
}

} // namespace ml::host
