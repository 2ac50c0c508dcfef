/*
 * Converts channels, statuses and readings to the text the outputs show, and text back to a
 * channel; it keeps no state, and ParseChannel takes more spellings than Label writes.
 */
#include "host/measurement.h"

#include <fmt/core.h>

#include "host/text/text.h"

namespace ml::host {

std::string Label(const Channel& channel) {
  return fmt::format("{}{}", meters::FunctionName(channel.form), channel.index);
}

std::optional<Channel> ParseChannel(std::string_view text) {
  std::string upper;
  for (char c : text) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  Form form;
  std::string_view digits = upper;
  // EAD is tried first because it also starts with EA: in the other order "EAD0" would leave "D0"
  // as its digits and be refused.
  if (digits.starts_with("EAD")) {
    form = Form::kDouble;
    digits.remove_prefix(3);
  } else if (digits.starts_with("EA")) {
    form = Form::kInteger;
    digits.remove_prefix(2);
  } else {
    return std::nullopt;
  }
  // Two digits at most keep index within 99, so the cast to int16_t cannot overflow. A leading
  // zero passes: "ea07" gives 0, then 7.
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
  case Status::kUnknownUnit: return "unknown unit";
  case Status::kChanging: return "changing";
  }
  // Reached only by a value outside the enum, since every enumerator returns above.
  return "invalid";
}

std::string FormatValue(const Reading& reading) {
  if (reading.status != Status::kOk) return "";
  // The EA functions return int32_t, which a double holds exactly, so the cast loses nothing.
  if (reading.channel.form == Form::kInteger) {
    return fmt::format("{}", static_cast<int64_t>(reading.value));
  }
  return FormatDouble(reading.value);
}

} // namespace ml::host
