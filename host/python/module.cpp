// The host as a Python module: a meter is opened as the command opens a
// library (its device checked, a simulator started when asked), read by
// the command's worker and logged by the command's loop. The Python part of
// the package (meterlink/__init__.py) shapes what this gives into the
// objects a user sees.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/core.h>

#include "host/acquire/device.h"
#include "host/acquire/session.h"
#include "host/acquire/worker.h"
#include "host/cli/options.h"
#include "host/errors.h"
#include "host/measurement.h"
#include "host/python/row_queue.h"
#include "host/run.h"
#include "host/text/text.h"
#include "meters/meters.h"
#include "sim/simulator.h"

namespace py = pybind11;

namespace ml::host::python {
namespace {

using namespace std::chrono_literals;

// The exception classes, made once at import and kept for the life of the
// process: the interpreter may outlive nothing of this module.
struct ErrorTypes {
  PyObject* error = nullptr;    // anything the command ends with code 1
  PyObject* usage = nullptr;    // 2: a bad argument
  PyObject* library = nullptr;  // 3: missing or not loadable
  PyObject* refused = nullptr;  // 4: its function directory differs
  PyObject* device = nullptr;   // 7: not usable (permission, not a serial device)
  PyObject* noDevice = nullptr; // 5: no such device
  PyObject* busy = nullptr;     // 6: in use by another program
};
ErrorTypes gErrors;

PyObject* NewError(py::module_& m, const char* name, const char* doc,
                   std::initializer_list<PyObject*> bases) {
  py::tuple tuple(bases.size());
  std::size_t i = 0;
  for (PyObject* base : bases) tuple[i++] = py::reinterpret_borrow<py::object>(base);
  const std::string qualified = std::string("meterlink.") + name;
  PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, tuple.ptr(), nullptr);
  if (type == nullptr) throw py::error_already_set();
  m.add_object(name, py::reinterpret_borrow<py::object>(type));
  return type;
}

PyObject* ErrorTypeOf(int code) {
  switch (code) {
  case kExitUsage: return gErrors.usage;
  case kExitNoLibrary: return gErrors.library;
  case kExitRefused: return gErrors.refused;
  case kExitNoDevice: return gErrors.noDevice;
  case kExitDeviceBusy: return gErrors.busy;
  case kExitDeviceError: return gErrors.device;
  default: return gErrors.error;
  }
}

// A HostError as the Python exception of its kind, with the command's
// message and its exit code as `code`.
void RaiseHostError(const HostError& e) {
  PyObject* type = ErrorTypeOf(e.code());
  py::object error = py::reinterpret_borrow<py::object>(type)(py::str(ValidUtf8(e.what())));
  error.attr("code") = static_cast<int>(e.code());
  PyErr_SetObject(type, error.ptr());
}

// Threads the module starts (a library's worker, a simulator, a log's
// loop) leave SIGINT and its kind to the interpreter's main thread: a
// signal there ends a wait at once, and a library's read on its line is
// never cut short by one.
class SignalsBlocked {
public:
  SignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGCHLD, SIGUSR1, SIGUSR2}) {
      sigaddset(&set, s);
    }
    pthread_sigmask(SIG_BLOCK, &set, &before_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
  sigset_t before_;
};

// The GIL let go for a wait. Taken back in a destructor that may throw: a
// daemon thread that takes it back while the interpreter ends is ended by
// a forced unwind, which must pass through here rather than end the
// process.
class Released {
public:
  Released() : state_(PyEval_SaveThread()) {}
  ~Released() noexcept(false) { PyEval_RestoreThread(state_); }
  Released(const Released&) = delete;
  Released& operator=(const Released&) = delete;

private:
  PyThreadState* state_;
};

// How often a wait looks for a signal of the interpreter's (Ctrl-C).
constexpr auto kSignalPoll = 20ms;

// Waits until ready() with the GIL released, so that other Python threads
// run meanwhile, looking for the interpreter's signals between slices: a
// KeyboardInterrupt ends the wait at once. ready(slice) waits at most the
// slice.
template <class Ready>
void WaitReleased(Ready ready) {
  for (;;) {
    {
      const Released released;
      if (ready(kSignalPoll)) return;
    }
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
}

// Waits for a call of a library's worker. When a signal ends the wait the
// call is still running: it is left in `pending` for the next call to wait
// for, since a worker's results are only read once its call is done.
void Await(std::future<void> call, std::optional<std::future<void>>& pending) {
  try {
    WaitReleased([&](auto slice) { return call.wait_for(slice) == std::future_status::ready; });
  } catch (...) {
    pending = std::move(call);
    throw;
  }
  call.get();
}

// A call left running by an interrupted wait, done before anything else.
void Settle(std::optional<std::future<void>>& pending) {
  if (!pending) return;
  {
    const Released released;
    pending->wait();
  }
  std::future<void> call = std::move(*pending);
  pending.reset();
  try {
    call.get();
  } catch (const std::exception&) {
    // Its caller is gone; a failure would have been its to see.
  }
}

double EpochSeconds(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  return static_cast<double>(duration_cast<microseconds>(time.time_since_epoch()).count()) / 1e6;
}

py::object Number(bool valued, double value) {
  return valued ? py::object(py::float_(value)) : py::object(py::none());
}

// One channel as the command's JSON has it: (channel, value, name, status),
// the value unset unless the status is ok, an integer for EA.
py::tuple ChannelTuple(const Reading& r) {
  py::object value = py::none();
  if (r.status == Status::kOk) {
    value = r.channel.form == Form::kInteger ? py::object(py::int_(static_cast<long long>(r.value)))
                                             : py::object(py::float_(r.value));
  }
  return py::make_tuple(Label(r.channel), value, ShowText(r.name.c_str(), false),
                        StatusText(r.status));
}

// One measurement as (library, value, unit, coupling, status, time,
// seconds, channels): the value and unit only where the status gives one,
// as the command's JSON does.
py::tuple MeasurementTuple(const std::string& library, const Measurement& m,
                           std::chrono::system_clock::time_point time, py::object seconds,
                           const std::vector<Reading>* readings) {
  const bool valued = m.status == Status::kOk || m.status == Status::kUnknownUnit;
  const char* coupling = m.coupling == Coupling::kDc   ? "DC"
                         : m.coupling == Coupling::kAc ? "AC"
                                                       : nullptr;
  py::object channels = py::none();
  if (readings != nullptr) {
    py::list list;
    for (const Reading& r : *readings) list.append(ChannelTuple(r));
    channels = py::tuple(list);
  }
  return py::make_tuple(library, Number(valued, m.value),
                        valued ? py::object(py::str(m.unit)) : py::object(py::none()),
                        coupling != nullptr ? py::object(py::str(coupling)) : py::none(),
                        StatusText(m.status), EpochSeconds(time), seconds, channels);
}

// The meters open in this process, each with its library's name and its
// device: two libraries cannot share one line.
struct OpenMeters {
  std::mutex mutex;
  std::map<const void*, std::pair<std::string, std::string>> devices; // meter -> (name, device)
};
OpenMeters& Opened() {
  static auto* opened = new OpenMeters;
  return *opened;
}

std::string Canonical(const std::string& path) {
  std::error_code error;
  const auto canonical = std::filesystem::weakly_canonical(path, error);
  return error ? path : canonical.string();
}

// Takes the device for a meter, or throws as the command does for two
// libraries on one device. An empty device (a simulator's, or a library of
// unknown port) is nobody else's.
void Reserve(const void* meter, const std::string& name, const std::string& device) {
  auto& opened = Opened();
  const std::lock_guard lock(opened.mutex);
  if (!device.empty()) {
    for (const auto& [other, used] : opened.devices) {
      if (other != meter && !used.second.empty() && Canonical(used.second) == Canonical(device)) {
        throw HostError(kExitUsage, fmt::format("{} and {} would both use {}; two libraries "
                                                "cannot share one line: give each its own device",
                                                used.first, name, device));
      }
    }
  }
  opened.devices[meter] = {name, device};
}

void Release(const void* meter) {
  auto& opened = Opened();
  const std::lock_guard lock(opened.mutex);
  opened.devices.erase(meter);
}

// The device a target will use, as the mapping says before it loads; empty
// for a simulator or a library of unknown port.
std::string PlannedDevice(const Target& target, const std::string& path) {
  if (target.port) return *target.port;
  if (target.scenario) return "";
  int com = 0;
  if (meters::ByLibrary(std::filesystem::path(path).stem().string(), &com) == nullptr) return "";
  return ComDevice(com);
}

std::vector<std::string> ChannelList(const std::optional<std::vector<std::string>>& channels) {
  return channels.value_or(std::vector<std::string>{});
}

// The channel choice of Meter.read: the names read at discovery serve the
// first reading, then at most every two seconds, as a log's do.
ChannelChoice ReadChoice(const std::vector<std::string>& channels) {
  return ChannelChoice{
      .wanted = channels, .namesEvery = 2.0, .once = true, .cards = !channels.empty()};
}

std::unique_ptr<LibraryWorker> StartWorker(Session& session, const ChannelChoice& choice) {
  const SignalsBlocked blocked;
  return std::make_unique<LibraryWorker>(session, choice, session.Name());
}

// A log of one meter: the command's run loop on a thread of its own, its
// rows to a queue that the Python iterator takes them from.
class LogRun {
public:
  LogRun(Session& session, RunChoice choice) : sessions_{&session}, choice_(std::move(choice)) {
    auto queue = std::make_unique<RowQueue>();
    queue_ = queue.get();
    outputs_.push_back(std::move(queue));
    choice_.stopRequested = [queue = queue_] { return queue->closed(); };
    const SignalsBlocked blocked;
    thread_ = std::thread([this] {
      try {
        Run(sessions_, choice_, outputs_);
      } catch (...) {
        failure_ = std::current_exception();
      }
      // Also when the run failed before its outputs started.
      queue_->Finish({});
    });
  }

  ~LogRun() {
    queue_->Close();
    if (thread_.joinable()) thread_.join();
  }
  LogRun(const LogRun&) = delete;
  LogRun& operator=(const LogRun&) = delete;

  // The next row, waited for with the GIL released; unset at the end. The
  // failure that ended the run is raised once its rows are taken.
  std::optional<Row> Next() {
    std::optional<Row> row;
    bool end = false;
    WaitReleased([&](auto slice) {
      row = queue_->Next(std::chrono::duration_cast<std::chrono::milliseconds>(slice));
      end = !row && queue_->Drained();
      return row || end;
    });
    if (end && failure_) {
      const std::exception_ptr failure = std::exchange(failure_, nullptr);
      std::rethrow_exception(failure);
    }
    return row;
  }

  // Asks the run to stop; it ends after the call of the library in progress.
  void Stop() { queue_->Close(); }
  bool stopped() { return queue_->closed() || queue_->Drained(); }

  // Waits for the run's thread, which may still finish a reading.
  void Join() {
    queue_->Close();
    const Released released;
    if (thread_.joinable()) thread_.join();
  }

  const std::string& library() const { return sessions_.front()->path; }
  bool cards() const { return ShowsCards(choice_); }

private:
  std::vector<Session*> sessions_;
  RunChoice choice_;
  Outputs outputs_;
  RowQueue* queue_ = nullptr;
  std::exception_ptr failure_;
  std::thread thread_;
};

// What Meter.log hands Python: the run, and the meter's name for its rows.
class LogHandle {
public:
  LogHandle(std::shared_ptr<LogRun> run, std::string name)
      : run_(std::move(run)), name_(std::move(name)) {}
  // An iterator dropped unfinished, even one never started, ends its run.
  ~LogHandle() {
    if (run_) run_->Stop();
  }
  LogHandle(LogHandle&&) = default;
  LogHandle& operator=(LogHandle&&) = default;

  py::object Next() {
    const std::optional<Row> row = run_->Next();
    if (!row) return py::none();
    const MeterRow& meter = row->meters.front();
    return MeasurementTuple(name_, meter.measurement, row->time, py::float_(row->seconds),
                            run_->cards() ? &meter.readings : nullptr);
  }

  void Stop() { run_->Stop(); }

private:
  std::shared_ptr<LogRun> run_;
  std::string name_;
};

class Meter {
public:
  Meter(const std::string& library, std::optional<std::string> port,
        std::optional<std::string> scenario, std::optional<std::vector<std::string>> channels)
      : channels_(ChannelList(channels)) {
    if (port && scenario) {
      throw HostError(kExitUsage, "port and simulate exclude each other: give one");
    }
    Target target;
    target.library = library;
    target.port = std::move(port);
    target.portOrigin = "port";
    target.scenario = std::move(scenario);
    std::string device;
    {
      const Released released;
      const std::string path = ResolveLibrary(library).string();
      name_ = std::filesystem::path(path).stem().string();
      device = PlannedDevice(target, path);
    }
    Reserve(this, name_, device);
    try {
      {
        const Released released;
        Open(target);
      }
      Reserve(this, name_, session_->device);
    } catch (...) {
      reader_.worker.reset();
      session_.reset();
      Release(this);
      throw;
    }
    if (!channels_.empty()) {
      try {
        Prepare(ReaderFor(channels_));
      } catch (...) {
        Close();
        throw;
      }
    }
  }

  ~Meter() { Shut(); }
  Meter(const Meter&) = delete;
  Meter& operator=(const Meter&) = delete;

  py::tuple Read(const std::optional<std::vector<std::string>>& channels) {
    const auto lock = Lock();
    Usable();
    Settle(pending_);
    EndRun();
    const std::vector<std::string> wanted = channels ? *channels : channels_;
    Reader& reader = ReaderFor(wanted);
    if (!reader.prepared) Prepare(reader);
    const auto time = std::chrono::system_clock::now();
    Await(reader.worker->Read(), pending_);
    return MeasurementTuple(name_, reader.worker->measurement(), time, py::none(),
                            wanted.empty() ? nullptr : &reader.worker->readings());
  }

  LogHandle Log(double interval, std::optional<long long> count, std::optional<double> duration,
                const std::optional<std::vector<std::string>>& channels, double namesEvery) {
    const auto lock = Lock();
    Usable();
    Settle(pending_);
    EndRun();
    // The run reads the library through a worker of its own.
    DropReader();
    RequireLoaded();
    RunChoice choice;
    choice.interval = interval;
    choice.count = count;
    choice.duration = duration;
    choice.channels = channels ? *channels : channels_;
    choice.namesEvery = namesEvery;
    run_ = std::make_shared<LogRun>(*session_, std::move(choice));
    return LogHandle(run_, name_);
  }

  void Close() {
    const auto lock = Lock();
    Shut();
  }

  bool closed() const { return session_ == nullptr; }
  const std::string& name() const { return name_; }
  std::string path() const {
    return Field([](const Session& s) { return s.path; });
  }
  std::string device() const {
    return Field([](const Session& s) { return s.device; });
  }
  std::string title() const {
    return Field([](const Session& s) { return s.Title(); });
  }
  std::optional<std::string> model() const {
    const meters::Meter* meter = meters::ByLibrary(name_);
    return meter != nullptr ? std::optional<std::string>(meter->model) : std::nullopt;
  }
  std::optional<std::string> port() const {
    int com = 0;
    if (meters::ByLibrary(name_, &com) == nullptr) return std::nullopt;
    return fmt::format("COM{}", com);
  }
  const std::vector<std::string>& channels() const { return channels_; }

private:
  void Open(const Target& target) {
    const SignalsBlocked blocked; // the simulator's thread
    session_ = OpenSession(target);
  }

  // One call at a time: taken with the GIL released, since its holder
  // waits with the GIL released and takes it back between slices.
  std::unique_lock<std::mutex> Lock() {
    std::unique_lock lock(mutex_, std::defer_lock);
    const Released released;
    lock.lock();
    return lock;
  }

  void Usable() const {
    if (closed()) {
      throw HostError(kExitUsage, fmt::format("the meter {} is closed; open it again", name_));
    }
  }

  // A log that its iterator left is done with once its thread is; one
  // still going keeps the library to itself.
  void EndRun() {
    if (!run_) return;
    if (!run_->stopped()) {
      throw HostError(kExitUsage,
                      fmt::format("{} is being logged; take its readings from the log, or leave "
                                  "the log's loop first",
                                  name_));
    }
    run_->Join();
    run_.reset();
  }

  template <class F>
  std::string Field(F field) const {
    return session_ != nullptr ? field(*session_) : "";
  }

  // A library's worker for one choice of channels. Its channels are found
  // once; a worker whose finding failed or was cut short is replaced.
  struct Reader {
    std::vector<std::string> channels;
    std::unique_ptr<LibraryWorker> worker;
    bool tried = false;
    bool prepared = false;
  };

  void Prepare(Reader& reader) {
    reader.tried = true;
    Await(reader.worker->Prepare(), pending_);
    reader.prepared = true;
  }

  // The reader of the channels asked for, kept while they are asked for.
  // One worker at a time reads a library: a worker that loads it anew (its
  // device came back) would leave another's functions behind.
  Reader& ReaderFor(const std::vector<std::string>& wanted) {
    if (reader_.worker == nullptr || reader_.channels != wanted ||
        (reader_.tried && !reader_.prepared)) {
      RequireLoaded();
      DropReader();
      reader_ = Reader{wanted, StartWorker(*session_, ReadChoice(wanted))};
    }
    return reader_;
  }

  void DropReader() {
    {
      // Its thread finishes its call first.
      const Released released;
      reader_.worker.reset();
    }
    reader_ = Reader{};
  }

  // A worker whose device went and came back in use by another program
  // has let the library go; a new worker needs it loaded again, once the
  // device can be used.
  void RequireLoaded() {
    if (session_->library != nullptr && session_->library->ok()) return;
    const Released released;
    session_->library.reset();
    if (!session_->device.empty()) CheckDevice(session_->device);
    session_->Load();
    if (!session_->library->ok()) {
      throw HostError(kExitNoLibrary,
                      "cannot load the library again: " + session_->library->error());
    }
    session_->AfterLoad();
  }

  // Lets the library and the port go: the workers first (their threads
  // finish the call in progress), then the library, then its simulator.
  void Shut() {
    if (session_ == nullptr) return;
    if (run_) run_->Join();
    run_.reset();
    {
      const Released released;
      if (pending_) pending_->wait();
      pending_.reset();
      reader_.worker.reset();
      session_.reset();
    }
    reader_ = Reader{};
    Release(this);
  }

  std::string name_;
  std::vector<std::string> channels_;
  std::unique_ptr<Session> session_;
  Reader reader_;
  std::shared_ptr<LogRun> run_;
  std::optional<std::future<void>> pending_;
  std::mutex mutex_;
};

std::string Join(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// A simulated meter on a pseudo-terminal, for as long as the object lives
// or until stopped.
class Simulator {
public:
  Simulator(const std::string& meter, const std::optional<std::string>& scenario) : meter_(meter) {
    const std::vector<std::string> scenarios = sim::Scenarios(meter);
    if (scenarios.empty()) {
      throw HostError(kExitUsage,
                      fmt::format("no simulator '{}'; there are {}", meter, Join(sim::Meters())));
    }
    scenario_ = scenario.value_or(scenarios.front());
    {
      const SignalsBlocked blocked;
      simulator_ = sim::StartSimulator(meter, scenario_);
    }
    if (!simulator_) {
      throw HostError(kExitUsage, fmt::format("the {} simulator has no scenario '{}'; it has {}",
                                              meter, scenario_, Join(scenarios)));
    }
    path_ = simulator_->DevicePath();
  }

  void Stop() {
    const Released released;
    simulator_.reset();
  }

  bool running() const { return simulator_ != nullptr; }
  const std::string& path() const { return path_; }
  const std::string& meter() const { return meter_; }
  const std::string& scenario() const { return scenario_; }

private:
  std::string meter_;
  std::string scenario_;
  std::string path_;
  std::unique_ptr<sim::Simulator> simulator_;
};

// The libraries the module finds by name: (name, path, model, simulator, port).
py::list Libraries() {
  py::list found;
  for (const meters::Meter& meter : meters::All()) {
    const auto names = meters::LibraryNames(meter);
    for (std::size_t i = 0; i < names.size(); ++i) {
      std::filesystem::path path;
      try {
        path = ResolveLibrary(names[i]);
      } catch (const HostError&) {
        continue;
      }
      found.append(py::make_tuple(names[i], Canonical(path.string()), meter.model, meter.simulator,
                                  fmt::format("COM{}", i + 1)));
    }
  }
  return found;
}

py::list Scenarios(const std::string& meter) {
  const std::vector<std::string> scenarios = sim::Scenarios(meter);
  if (scenarios.empty()) {
    throw HostError(kExitUsage,
                    fmt::format("no simulator '{}'; there are {}", meter, Join(sim::Meters())));
  }
  py::list out;
  for (const std::string& s : scenarios) out.append(py::make_tuple(s, sim::About(meter, s)));
  return out;
}

// Seconds as the command takes them: its times ("500ms") or a number,
// with its messages for a number that is not one it can keep.
double ParseSecondsOf(const std::variant<double, std::string>& value, const std::string& option,
                      bool allowZero) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    return ParseSeconds(*text, option.c_str(), allowZero);
  }
  const double seconds = std::get<double>(value);
  // The command's message for each number it would refuse as text.
  if (!(seconds >= 0)) ParseSeconds(fmt::format("{}", seconds), option.c_str(), allowZero);
  if (seconds > 1e9 || (seconds == 0 && !allowZero)) {
    ParseSeconds(fmt::format("{:.0f}", seconds), option.c_str(), allowZero);
  }
  return seconds;
}

} // namespace
} // namespace ml::host::python

PYBIND11_MODULE(_meterlink, m) {
  using namespace ml::host;
  using namespace ml::host::python;
  m.doc() = "The meterlink host's acquisition, for the meterlink package.";
  m.attr("__version__") = ML_VERSION;

  auto& e = gErrors;
  e.error = NewError(m, "Error",
                     "A failure of meterlink, with the command's message; code is "
                     "the meterlink command's exit code for it.",
                     {PyExc_Exception});
  e.usage = NewError(m, "UsageError",
                     "A bad argument: an interval, count, channel, scenario, or a meter that is "
                     "closed or busy.",
                     {e.error, PyExc_ValueError});
  e.library = NewError(m, "LibraryError", "No such library, or it cannot be loaded.", {e.error});
  e.refused =
      NewError(m, "RefusedError",
               "The library loaded, but its function directory is not a meter's.", {e.library});
  e.device = NewError(m, "DeviceError",
                      "The serial device cannot be used: no permission, or not a serial "
                      "device.",
                      {e.error});
  e.noDevice = NewError(m, "DeviceMissingError", "The serial device does not exist.", {e.device});
  e.busy = NewError(m, "DeviceBusyError", "Another program uses the serial device.", {e.device});
  py::register_exception_translator([](std::exception_ptr failure) {
    try {
      if (failure) std::rethrow_exception(failure);
    } catch (const HostError& error) {
      RaiseHostError(error);
    }
  });

  m.def(
      "set_library_directories",
      [](std::vector<std::filesystem::path> directories) {
        SetLibraryDirectories(std::move(directories));
      },
      py::arg("directories"));
  m.def("library_directories", [] { return LibraryDirectories(); });
  m.def("libraries", &Libraries);
  m.def("parse_seconds", &ParseSecondsOf, py::arg("value"), py::arg("option"),
        py::arg("allow_zero"));
  m.def("parse_count", &ParseCount, py::arg("text"));
  m.def("scenarios", &Scenarios, py::arg("meter"));

  py::class_<Meter>(m, "Meter")
      .def(py::init<const std::string&, std::optional<std::string>, std::optional<std::string>,
                    std::optional<std::vector<std::string>>>(),
           py::arg("library"), py::arg("port"), py::arg("scenario"), py::arg("channels"))
      .def("read", &Meter::Read, py::arg("channels"))
      .def("log", &Meter::Log, py::arg("interval"), py::arg("count"), py::arg("duration"),
           py::arg("channels"), py::arg("names_every"))
      .def("close", &Meter::Close)
      .def_property_readonly("closed", &Meter::closed)
      .def_property_readonly("name", &Meter::name)
      .def_property_readonly("path", &Meter::path)
      .def_property_readonly("device", &Meter::device)
      .def_property_readonly("title", &Meter::title)
      .def_property_readonly("model", &Meter::model)
      .def_property_readonly("port", &Meter::port)
      .def_property_readonly("channels", &Meter::channels);

  py::class_<LogHandle>(m, "LogRun").def("next", &LogHandle::Next).def("stop", &LogHandle::Stop);

  py::class_<Simulator>(m, "Simulator")
      .def(py::init<const std::string&, const std::optional<std::string>&>(), py::arg("meter"),
           py::arg("scenario"))
      .def("stop", &Simulator::Stop)
      .def_property_readonly("running", &Simulator::running)
      .def_property_readonly("path", &Simulator::path)
      .def_property_readonly("meter", &Simulator::meter)
      .def_property_readonly("scenario", &Simulator::scenario);
}
