// `meterlink info`: what a library is, its function directory, and the
// channels its meter offers now.
#include "host/cli/info.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include <fmt/core.h>

#include "host/acquire/channels.h"
#include "host/cli/help.h"
#include "host/cli/options.h"
#include "host/cli/subcommand.h"
#include "host/errors.h"
#include "host/output/report.h"
#include "host/text/text.h"

namespace ml::host {
namespace {

// The library's file name without directory or extension, in capitals: ./sorel2.so gives SOREL2.
std::string Module(const Session& s) {
  std::string module = std::filesystem::path(s.path).stem().string();
  // std::toupper is undefined for a negative value, which a plain char holds for bytes above 0x7F,
  // so the lambda takes each one as unsigned char.
  std::transform(module.begin(), module.end(), module.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return module;
}

// A library text for the table: a null pointer shows as empty, as a
// reading's name does.
std::string Text(const char* text, bool raw) {
  // The 256 bounds the read: a text whose terminator is missing is cut there instead of being
  // followed through memory.
  return TableName(text != nullptr ? std::string(text, strnlen(text, 256)) : "", raw);
}

std::string PortLine(const Session& s) {
  if (s.com == 0) return "unknown (the library is not one of the six)";
  return fmt::format("COM{} -> {} ({})", s.com, ShowPath(s.device), s.deviceSource);
}

} // namespace

// Prints from the certain to the doubtful: path and port first, then the directory check, and the
// channels only for a library that passed it. It returns kExitOk or throws, so a refusal reaches
// the caller as an exception.
int RunInfo(Session& s, bool raw) {
  const Library& library = *s.library;
  fmt::print("library   {}\n", ShowPath(s.path));
  fmt::print("module    {}\n", ShowPath(Module(s)));
  // The two texts come from calls into the library, which are made only once its directory has
  // been accepted.
  if (library.ok()) {
    const Functions& f = library.functions();
    fmt::print("TITRE     {}\n", Text(f.Titre(), raw));
    fmt::print("DETAIL    {}\n", Text(f.Detail(), raw));
  }
  if (s.meter != nullptr) fmt::print("meter     {}\n", s.meter->model);
  fmt::print("port      {}\n", PortLine(s));
  if (s.meter != nullptr) fmt::print("line      {}\n", meters::LineText(s.meter->line));

  fmt::print("\nfunction directory\n");
  // This list is readable even when the library was refused, which is when it matters: it shows
  // which entry differs.
  for (const EntryCheck& e : library.directory()) {
    const std::string text = !e.signaturePresent ? "(no text)"
                             : raw               ? "\"" + EscapeBytes(e.signature) + "\""
                                                 : EscapeBytes(e.signature);
    std::string state;
    // Entry 15 ends the directory and has to be empty. It is handled apart because a good one has
    // no function to name, and "(no text)" would look like a defect.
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
  // Thrown after the table so that the reader sees the reason first. Nothing below may run for
  // such a library, since finding channels calls its functions.
  if (!library.ok()) {
    throw HostError(kExitRefused, "refusing the library: " + library.error());
  }

  fmt::print("\nchannels now\n");
  for (const Named& n :
       FindChannels(library.functions(), s.Facts(), {Form::kDouble, Form::kInteger})) {
    const std::string name = TableName(n.name, raw);
    fmt::print("  {:<5} {}\n", Label(n.channel), name.empty() ? "(no name)" : name);
  }
  return kExitOk;
}

namespace {

class Info : public Subcommand {
public:
  CLI::App* Add(CLI::App& app) override {
    auto* info = app.add_subcommand("info",
                                    "Describe a library: texts, port, line, function "
                                    "directory and the channels the meter offers now");
    // false leaves --channel out: info lists the channels it finds and has nothing to choose.
    AddLibraryOptions(info, options_, false);
    info->footer(std::string(R"(Examples:
  meterlink info tansy1 --port /dev/ttyUSB0     the library and the meter on a USB adapter
  meterlink info vireo1 --simulate              the same against the built-in TES2730 simulator
  meterlink info ./sorel2.so                    a library file by its path

)") + kPortNotes +
                 R"(

Exit codes: 0 done (a meter that does not answer is not an error), 2 bad command line,
3 library missing or not loadable, 4 library refused (its function directory differs; the
directory is still shown), 5 no such device, 6 device in use, 7 device not usable
(permission, not a serial device), 8 standard output not writable.)");
    return info;
  }

  // Reports the libraries in the order given. A refused one throws out of the loop, so those after
  // it are not shown.
  int Run() override {
    auto sessions = OpenSessions(TargetsOf(options_, "info"), true);
    for (std::size_t i = 0; i < sessions.size(); ++i) {
      if (i > 0) fmt::print("\n");
      RunInfo(*sessions[i], options_.raw);
    }
    return FinishStandardOutput(kExitOk);
  }

private:
  LibraryOptions options_;
};

} // namespace

std::unique_ptr<Subcommand> InfoSubcommand() { return std::make_unique<Info>(); }

} // namespace ml::host
