/*
 * Prints what a library is, or one reading of its channels. RunInfo writes the identity and the
 * function directory, and searches for channels only once the directory has proved to match.
 * RunRead has its workers prepare and then read, and joins their readings into one string, as
 * tables or JSON, printed at the end. The helpers return text and print nothing themselves.
 */
#include "host/report.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>

#include <fmt/core.h>

#include "host/channels.h"
#include "host/csv.h"
#include "host/errors.h"
#include "host/log.h"
#include "host/text.h"
#include "host/worker.h"

namespace ml::host {
namespace {

// The file name without directory and last extension, in capitals: "lib/tansy1.so" gives "TANSY1".
// The characters pass as unsigned char because toupper is undefined for most negative values.
std::string Module(const Session& s) {
  std::string module = std::filesystem::path(s.path).stem().string();
  std::transform(module.begin(), module.end(), module.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return module;
}

std::string PortLine(const Session& s) {
  if (s.com == 0) return "unknown (the library is not one of the six)";
  return fmt::format("COM{} -> {} ({})", s.com, s.device, s.deviceSource);
}

// A name as the table shows it: converted and trimmed, or with --raw quoted
// so that its blanks show.
std::string TableName(const std::string& name, bool raw) {
  return raw ? "\"" + ShowText(name.c_str(), true) + "\"" : ShowText(name.c_str(), false);
}

} // namespace

int RunInfo(Session& s, bool raw) {
  const Library& library = *s.library;
  fmt::print("library   {}\n", s.path);
  fmt::print("module    {}\n", Module(s));
  if (library.ok()) {
    const Functions& f = library.functions();
    fmt::print("TITRE     {}\n", TableName(f.Titre(), raw));
    fmt::print("DETAIL    {}\n", TableName(f.Detail(), raw));
  }
  if (s.info) fmt::print("meter     {}\n", s.info->model);
  fmt::print("port      {}\n", PortLine(s));
  if (s.info) fmt::print("line      {}\n", s.info->line);

  fmt::print("\nfunction directory\n");
  for (const EntryCheck& e : library.directory()) {
    const std::string text = !e.signaturePresent ? "(no text)"
                             : raw               ? "\"" + EscapeBytes(e.signature) + "\""
                                                 : EscapeBytes(e.signature);
    std::string state;
    // Entry 15 ends the directory and is reported by ok alone, skipping the function tests below.
    if (e.number == 15) {
      state = e.ok ? "end of directory" : "DIFFERS: should be empty";
      fmt::print("  {:2}  {:<38}  {}\n", e.number, e.signaturePresent ? text : "(empty)", state);
      continue;
    }
    if (e.ok) {
      state = fmt::format("bound to {}", e.function);
    } else if (!e.functionPresent) {
      state = "DIFFERS: no function";
    } else {
      state = fmt::format("DIFFERS: expected \"{}\"", e.expected);
    }
    fmt::print("  {:2}  {:<38}  {}\n", e.number, text, state);
  }
  // The refusal comes after the directory is printed, so that the differing entries can be read,
  // and before the channel search, which would call into a library that does not match.
  if (!library.ok()) {
    throw HostError(kExitRefused, "refusing the library: " + library.error());
  }

  fmt::print("\nchannels now\n");
  for (const Named& n :
       FindChannels(library.functions(), s.profile(), {Form::kDouble, Form::kInteger})) {
    // With raw the name carries its quotes and is never empty, so an unnamed channel shows as ""
    // there and as (no name) otherwise.
    const std::string name = TableName(n.name, raw);
    fmt::print("  {:<5} {}\n", Label(n.channel), name.empty() ? "(no name)" : name);
  }
  return kExitOk;
}

namespace {

std::string JsonReading(const Session& s, const Functions& f,
                        std::chrono::system_clock::time_point time,
                        const std::vector<Reading>& readings, bool raw) {
  std::string out = fmt::format(
      "{{\"library\":{},\"path\":{},\"title\":{},\"port\":{},\"device\":{},\"time\":{},"
      "\"channels\":[",
      JsonString(s.Name()), JsonString(s.path), JsonString(ShowText(f.Titre(), raw)),
      s.com != 0 ? JsonString(fmt::format("COM{}", s.com)) : "null", JsonString(s.device),
      JsonString(IsoTimestamp(time)));
  for (std::size_t i = 0; i < readings.size(); ++i) {
    const Reading& r = readings[i];
    const std::string value = FormatValue(r);
    // The value goes in unquoted, as a JSON number; a reading for which FormatValue gives no text
    // becomes null, and its status is given beside it.
    out += fmt::format(
        "{}{{\"channel\":{},\"function\":{},\"index\":{},\"value\":{},\"name\":{},\"status\":{}}"
        "}",
        i ? "," : "", JsonString(Label(r.channel)),
        JsonString(r.channel.form == Form::kDouble ? "EAD" : "EA"), r.channel.index,
        value.empty() ? "null" : value, JsonString(ShowText(r.name.c_str(), raw)),
        JsonString(StatusText(r.status)));
  }
  return out + "]}";
}

std::string TableReading(const Session& s, const Functions& f, const std::vector<Reading>& readings,
                         bool raw) {
  std::string out =
      fmt::format("{} on {}\n", ShowText(f.Titre(), raw), s.device.empty() ? "its port" : s.device);
  std::vector<std::string> values;
  // Starts at 5, the length of the heading "value", and grows to the longest entry: texts of 3 and
  // 10 characters give 10. The rows need a second pass because the width is known only after the
  // first.
  std::size_t width = 5;
  for (const Reading& r : readings) {
    values.push_back(r.status == Status::kOk ? FormatValue(r) : StatusText(r.status));
    width = std::max(width, values.back().size());
  }
  out += fmt::format("{:<8} {:>{}}  {}\n", "channel", "value", width, "name");
  for (std::size_t i = 0; i < readings.size(); ++i) {
    out += fmt::format("{:<8} {:>{}}  {}\n", Label(readings[i].channel), values[i], width,
                       TableName(readings[i].name, raw));
  }
  return out;
}

} // namespace

int RunRead(const std::vector<Session*>& sessions, const std::vector<std::string>& wanted,
            bool json, bool raw) {
  const bool single = sessions.size() == 1;
  // The names that discovery reads are the reading's names.
  Workers workers =
      StartWorkers(sessions, ChannelChoice{wanted, std::numeric_limits<double>::infinity()});
  // Taken once, before the reading, so that the JSON objects of several libraries carry the same
  // time.
  const auto time = std::chrono::system_clock::now();
  OnAll(workers, &LibraryWorker::Prepare);
  OnAll(workers, &LibraryWorker::Read);

  std::string out;
  for (std::size_t i = 0; i < workers.size(); ++i) {
    const Session& s = workers[i]->session();
    const Functions& f = s.library->functions();
    if (json) {
      out += (i == 0 ? "" : ",") + JsonReading(s, f, time, workers[i]->readings(), raw);
    } else {
      out += (i == 0 ? "" : "\n") + TableReading(s, f, workers[i]->readings(), raw);
    }
  }
  // One session gives a bare JSON object, two give an array of objects. The text is passed as an
  // argument because its braces would be parsed if it were the format.
  fmt::print("{}", json ? (single ? out : "[" + out + "]") + "\n" : out);
  ReportNeverAnswered(workers);
  return kExitOk;
}

} // namespace ml::host
