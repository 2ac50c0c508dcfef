// `meterlink ports`: the serial devices present and the COM port each one
// is to the libraries.
#include "host/cli/ports.h"

#include "host/cli/subcommand.h"

#include <algorithm>
#include <filesystem>

#include <fmt/core.h>

#include "host/acquire/ports.h"
#include "host/acquire/session.h"
#include "host/errors.h"
#include "host/text/text.h"

namespace ml::host {

namespace fs = std::filesystem;

// Prints two tables: the devices found, each with its COM ports, then each COM port with the
// device it stands for, whether that exists or not.
int RunPorts(bool all) {
  const std::vector<SerialDevice> devices = ListSerialDevices();
  // The widest path as ShowPath prints it sets the column, 12 at least. Devices hidden further
  // down count towards it too.
  std::size_t width = 12;
  for (const SerialDevice& d : devices) width = std::max(width, ShowPath(d.path).size());
  int hidden = 0;
  fmt::print("{:<{}}  {}\n", "device", width, "port");
  for (const SerialDevice& d : devices) {
    // A device without a UART is still listed when a COM port leads to it, since a library may be
    // pointed there; its row then carries the note.
    if (!d.hasUart && d.coms.empty() && !all) {
      ++hidden;
      continue;
    }
    std::string port;
    // Ports 1 and 3 on one device give "COM1,COM3".
    for (int com : d.coms) port += fmt::format("{}COM{}", port.empty() ? "" : ",", com);
    if (port.empty()) port = "-";
    std::string note;
    if (!d.target.empty()) note = "-> " + ShowPath(d.target);
    // Replaces the link target when both apply: the row has room for one note.
    if (!d.hasUart) note = "no UART behind it";
    // Without a note the padded port column would end the row in blanks.
    fmt::print("{}\n", Trim(fmt::format("{:<{}}  {:<5}  {}", ShowPath(d.path), width, port, note)));
  }
  if (devices.empty()) fmt::print("(no serial devices found)\n");
  if (hidden > 0) fmt::print("({} more /dev/ttyS* without a UART; --all shows them)\n", hidden);

  fmt::print("\n");
  for (int com = 1; com <= kComPorts; ++com) {
    std::string source;
    // Returns the device and fills source, which is printed beside the path.
    const std::string device = ComDevice(com, &source);
    // With the error code, a path that cannot be examined is shown as not present instead of
    // ending the listing with an exception.
    std::error_code error;
    const bool present = fs::exists(device, error);
    fmt::print("COM{}  {:<{}}  {}{}\n", com, ShowPath(device), width - 1, source,
               present ? "" : ", not present");
  }
  fmt::print("\nPoint a library at a device with --port DEVICE, or set METERLINK_COMn.\n");
  return kExitOk;
}

namespace {

// The parser writes all_ through the reference given to add_flag and Run reads it later, so the
// object must stay alive from Add to Run; main holds it in its list of subcommands.
class Ports : public Subcommand {
public:
  CLI::App* Add(CLI::App& app) override {
    auto* ports =
        app.add_subcommand("ports", "List the serial devices and the COM port each one is");
    ports->add_flag("--all", all_, "Also list /dev/ttyS* names with no UART behind them");
    ports->footer(R"(Examples:
  meterlink ports                               the serial devices and COM1 to COM4
  METERLINK_COM1=/dev/ttyUSB0 meterlink ports   COM1 on a USB adapter

Lists /dev/ttyS* (those with a UART behind them), /dev/ttyUSB*, /dev/ttyACM* and
/dev/serial/by-id/*, then the device each COM port is: /dev/ttyS(n-1) unless METERLINK_COMn
names another.

Exit codes: 0 done, 2 bad command line, 8 standard output not writable.)");
    return ports;
  }

  int Run() override { return FinishStandardOutput(RunPorts(all_)); }

private:
  bool all_ = false;
};

} // namespace

std::unique_ptr<Subcommand> PortsSubcommand() { return std::make_unique<Ports>(); }

} // namespace ml::host
