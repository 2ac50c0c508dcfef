// meterlink_bench: what a reading costs, against the limit the serial line
// sets. Each meter's simulator runs paced at wire speed in a process of its
// own, and each measurement loads the built library in a fresh process, so
// that the processor time measured is the library's and the host's alone.
//
//   meterlink_bench [--csv FILE] [--quick] [LIBRARY... | serve | mqtt]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/core.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "host/acquire/library.h"
#include "sim/process.h"
#include "sim/simulator.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

fs::path ExecutableDirectory() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::current_path() : self.parent_path();
}

// What the bench knows of each meter.
struct Meter {
  const char* library;   // loaded on COM1
  const char* simulator; // simulator name
  const char* answering; // scenario of a meter that answers
  const char* silent;    // scenario of a meter that never answers, or null
  double wireSeconds;    // wire time of one exchange; 0 for a meter that is only listened to
  double timeoutSeconds; // the driver's time-out with a silent meter; 0 for none
  const char* wireText;
};

constexpr Meter kMeters[] = {
    {"tansy1", "m3850", "volts", "silent", 15 * 10 / 1200.0, 1.0, "15 chars at 1200 baud 7N2"},
    {"vireo1", "tes2730", "", "silent", 6 * 10 / 9600.0, 0.8, "6 bytes at 9600 baud 8N1"},
    {"sorel1", "my77", "", nullptr, 0.0, 0.0, "drain of what has arrived"},
};

// A result line: one figure of one meter.
struct Figure {
  std::string meter;
  std::string name;
  double value;
  std::string unit;
  std::string goal;
  std::optional<bool> met; // empty when the figure has no goal
  std::string note;
};

// Runs a measurement in a fresh process with the library loaded on COM1 at
// the simulator's device. The child writes "name value" lines back.
using Measurement = std::function<void(const ml::host::Functions&, std::FILE*)>;

std::map<std::string, double> Measure(const std::string& libraryPath, const std::string& device,
                                      const Measurement& measurement) {
  int results[2];
  if (pipe2(results, O_CLOEXEC) != 0) return {};
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    close(results[0]);
    setenv("METERLINK_COM1", device.c_str(), 1);
    std::FILE* out = fdopen(results[1], "w");
    ml::host::Library library(libraryPath);
    if (library.ok()) {
      measurement(library.functions(), out);
    } else {
      std::fprintf(stderr, "meterlink_bench: %s\n", library.error().c_str());
    }
    std::fclose(out);
    _exit(library.ok() ? 0 : 1);
  }
  close(results[1]);
  std::map<std::string, double> figures;
  std::FILE* in = fdopen(results[0], "r");
  char name[64];
  double value;
  while (std::fscanf(in, "%63s %lf", name, &value) == 2) figures[name] = value;
  std::fclose(in);
  int status = 0;
  waitpid(pid, &status, 0);
  return figures;
}

double Median(std::vector<double> values) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Times `count` calls of EAD(0), each `gap` (plus up to `jitter`) after the
// end of the last, and the processor time they took against the wall time of
// the calls. The jitter keeps the calls from locking onto the phase of a
// clock that the driver reads.
void TimeReadings(const ml::host::Functions& f, std::FILE* out, int count, Clock::duration gap,
                  Clock::duration jitter, const char* prefix) {
  (void)f.EAD(0); // settles the line: the first exchange after load
  std::vector<double> durations;
  double busyWall = 0.0;
  double busyCpu = 0.0;
  std::minstd_rand random(7);
  for (int i = 0; i < count; ++i) {
    auto pause = gap;
    if (jitter > Clock::duration::zero()) pause += jitter * (random() % 1000) / 1000;
    if (pause > Clock::duration::zero()) std::this_thread::sleep_for(pause);
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    const double value = f.EAD(0);
    const auto t1 = Clock::now();
    busyCpu += CpuSeconds() - cpu0;
    busyWall += Seconds(t1 - t0);
    durations.push_back(Seconds(t1 - t0));
    if (!std::isfinite(value)) std::fprintf(out, "%s_bad_value 1\n", prefix);
  }
  std::fprintf(out, "%s_median %.9f\n", prefix, Median(durations));
  std::fprintf(out, "%s_max %.9f\n", prefix, *std::max_element(durations.begin(), durations.end()));
  std::fprintf(out, "%s_min %.9f\n", prefix, *std::min_element(durations.begin(), durations.end()));
  std::fprintf(out, "%s_cpu %.9f\n", prefix, busyWall > 0 ? busyCpu / busyWall : 0.0);
}

// Back-to-back readings for `seconds`: how many a host loop sustains.
void CountReadings(const ml::host::Functions& f, std::FILE* out, double seconds) {
  (void)f.EAD(0);
  const auto start = Clock::now();
  int readings = 0;
  while (Seconds(Clock::now() - start) < seconds) {
    (void)f.EAD(0);
    ++readings;
  }
  std::fprintf(out, "rate %.6f\n", readings / Seconds(Clock::now() - start));
}

// Readings per second of `meterlink log` at its shortest interval (0), on
// the given channels ("" for every channel it finds); nothing when the
// command cannot log.
std::optional<double> LogRate(const fs::path& meterlink, const std::string& libraries,
                              const std::string& channels, double seconds) {
  if (!fs::exists(meterlink)) return std::nullopt;
  const fs::path csv = fs::temp_directory_path() / fmt::format("meterlink-bench-{}.csv", getpid());
  const std::string command = fmt::format(
      "{} log {} {} --interval 0 --duration {} --csv {} >/dev/null 2>&1", meterlink.string(),
      libraries, channels.empty() ? "" : "--channel " + channels, seconds, csv.string());
  if (std::system(command.c_str()) != 0) return std::nullopt;
  std::FILE* in = std::fopen(csv.c_str(), "r");
  if (in == nullptr) return std::nullopt;
  int lines = 0;
  for (int c; (c = std::fgetc(in)) != EOF;) lines += c == '\n';
  std::fclose(in);
  fs::remove(csv);
  return std::max(0, lines - 1) / seconds; // less the header line
}

// Rows per second of a CSV, from the seconds of its first and last rows:
// finer than a count over the duration, which a single row moves by more
// than a percent at 8 rows a second.
std::optional<double> RowsPerSecond(const fs::path& csv) {
  std::FILE* in = std::fopen(csv.c_str(), "r");
  if (in == nullptr) return std::nullopt;
  char line[4096];
  std::vector<double> seconds;
  while (std::fgets(line, sizeof line, in) != nullptr) {
    const char* comma = std::strchr(line, ',');
    double value = 0;
    if (comma != nullptr && std::sscanf(comma + 1, "%lf", &value) == 1) seconds.push_back(value);
  }
  std::fclose(in);
  if (seconds.size() < 2 || seconds.back() <= seconds.front()) return std::nullopt;
  return static_cast<double>(seconds.size() - 1) / (seconds.back() - seconds.front());
}

// Rows per second of `meterlink log` or `meterlink serve` at --interval 0,
// for serve while `clients` stream clients read every event and one client
// never reads, and the peak memory of the command (MB); nothing when it
// could not run.
std::optional<std::pair<double, double>> CommandRate(const fs::path& meterlink, bool serve,
                                                     const std::string& library, double seconds,
                                                     int clients) {
  if (!fs::exists(meterlink)) return std::nullopt;
  const fs::path csv =
      fs::temp_directory_path() / fmt::format("meterlink-bench-serve-{}.csv", getpid());
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  const std::string duration = fmt::format("{}", seconds);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    if (serve) {
      execl(meterlink.c_str(), "meterlink", "serve", library.c_str(), "--interval", "0",
            "--duration", duration.c_str(), "--csv", csv.c_str(), "--listen", "127.0.0.1:0",
            static_cast<char*>(nullptr));
    } else {
      dup2(null, STDOUT_FILENO);
      execl(meterlink.c_str(), "meterlink", "log", library.c_str(), "--interval", "0", "--duration",
            duration.c_str(), "--csv", csv.c_str(), static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  const std::size_t colon = line.rfind(':');
  const int port = colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
  std::vector<int> sockets;
  std::vector<std::thread> readers;
  std::atomic<bool> done{false};
  const auto connectStream = [&](bool small) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (small) {
      const int size = 4096; // fills at once: the client that stops reading
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const char request[] = "GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        write(fd, request, sizeof request - 1) < 0) {
      close(fd);
      return -1;
    }
    return fd;
  };
  if (port > 0) {
    const int stalled = connectStream(true);
    if (stalled >= 0) sockets.push_back(stalled);
    for (int i = 0; i < clients; ++i) {
      const int fd = connectStream(false);
      if (fd < 0) continue;
      sockets.push_back(fd);
      readers.emplace_back([fd, &done] {
        char buffer[16384];
        while (!done && read(fd, buffer, sizeof buffer) > 0) {
        }
      });
    }
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0; // its peak resident size
  done = true;
  for (int fd : sockets) shutdown(fd, SHUT_RDWR);
  for (auto& t : readers) t.join();
  for (int fd : sockets) close(fd);
  const auto rate = RowsPerSecond(csv);
  fs::remove(csv);
  if ((serve && port == 0) || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !rate) {
    return std::nullopt;
  }
  return std::make_pair(*rate, peakMb);
}

std::string Milliseconds(double seconds) { return fmt::format("{:.3f} ms", seconds * 1e3); }

void BenchMeter(const Meter& m, const fs::path& bin, bool quick, std::vector<Figure>& figures) {
  const fs::path library = bin / (std::string(m.library) + ".so");
  const auto meters = ml::sim::Meters();
  if (!fs::exists(library) ||
      std::find(meters.begin(), meters.end(), m.simulator) == meters.end()) {
    figures.push_back(
        {m.library, "not built", NAN, "", "", std::nullopt, "library or simulator missing"});
    return;
  }
  const std::string name = m.library;
  const bool listens = m.wireSeconds == 0.0;
  double loopRate = NAN;

  {
    ml::sim::SimulatorProcess sim(m.simulator, m.answering);
    if (!sim.ok()) {
      figures.push_back({name, "simulator failed", NAN, "", "", std::nullopt, ""});
      return;
    }
    const int count = quick ? 5 : (m.wireSeconds > 0.05 ? 20 : 200);
    // A meter that is only listened to is read every 50 ms, so that each
    // drain finds a few characters waiting.
    const auto gap = listens ? std::chrono::milliseconds(50) : std::chrono::milliseconds(0);
    auto r = Measure(library, sim.DevicePath(), [&](const ml::host::Functions& f, std::FILE* out) {
      TimeReadings(f, out, count, gap, Clock::duration::zero(), "read");
    });
    const double median = r["read_median"];
    if (listens) {
      figures.push_back({name, "EAD(0) drain, median", median * 1e3, "ms", "< 1 ms", median < 1e-3,
                         fmt::format("max {}", Milliseconds(r["read_max"]))});
    } else {
      figures.push_back(
          {name, "EAD(0) latency, median", median * 1e3, "ms",
           fmt::format("{} +1 ms", Milliseconds(m.wireSeconds)),
           std::abs(median - m.wireSeconds) <= 1e-3,
           fmt::format("wire {}: {}; min {} max {}", Milliseconds(m.wireSeconds), m.wireText,
                       Milliseconds(r["read_min"]), Milliseconds(r["read_max"]))});
      figures.push_back({name, "latency / wire time", median / m.wireSeconds, "",
                         fmt::format("<= {:.3f}", (m.wireSeconds + 1e-3) / m.wireSeconds),
                         median <= m.wireSeconds + 1e-3, ""});
      figures.push_back({name, "CPU / wall, answered reading", r["read_cpu"] * 100, "%", "< 2 %",
                         r["read_cpu"] < 0.02, ""});
    }
    if (r.count("read_bad_value") != 0) {
      figures.push_back({name, "non-finite reading", 1, "", "none", false, ""});
    }

    const double seconds = quick ? 1.0 : 3.0;
    auto loop = Measure(
        library, sim.DevicePath(),
        [&](const ml::host::Functions& f, std::FILE* out) { CountReadings(f, out, seconds); });
    loopRate = loop["rate"];
    figures.push_back({name, "readings/s, host loop", loopRate, "/s",
                       listens ? "" : fmt::format("~{:.1f}", 1.0 / m.wireSeconds), std::nullopt,
                       "back-to-back EAD(0) in this harness"});
  }

  // `meterlink log` opens the port itself, so it gets a simulator of its own.
  const double logSeconds = quick ? 2.0 : 5.0;
  // The measurement alone (the default), one card channel, and every one.
  for (const std::string channels : {"", "EAD0", "all"}) {
    const std::string what = channels.empty() ? "measurement" : channels;
    ml::sim::SimulatorProcess sim(m.simulator, m.answering);
    if (!sim.ok()) continue;
    const auto rate = LogRate(bin / "meterlink", fmt::format("{}={}", name, sim.DevicePath()),
                              channels, logSeconds);
    const std::string note = rate ? "--interval 0, names every 2 s" : "the command could not log";
    figures.push_back({name, fmt::format("rows/s, meterlink log, {}", what), rate ? *rate : NAN,
                       "/s", "", std::nullopt, note});
    if (channels == "all" || !rate) continue;
    if (listens) {
      // A library that never waits is read once per frame of its stream.
      figures.push_back({name, fmt::format("log {}, seconds a row", what), 1.0 / *rate, "s",
                         "~0.12", std::nullopt, "--interval 0 paced by the frame"});
    } else {
      // In a steady function the names that cost an exchange stay out of
      // the way: only when due, or when a reading looks like a turn.
      const double share = *rate / loopRate;
      figures.push_back({name, fmt::format("log {} / host loop", what), share, "", ">= 0.9",
                         share >= 0.9, "--interval 0, a steady function"});
    }
  }

  if (m.silent != nullptr) {
    ml::sim::SimulatorProcess sim(m.simulator, m.silent);
    if (!sim.ok()) return;
    const int count = quick ? 2 : 8;
    auto r = Measure(library, sim.DevicePath(), [&](const ml::host::Functions& f, std::FILE* out) {
      TimeReadings(f, out, count, Clock::duration::zero(), std::chrono::milliseconds(20),
                   "timeout");
    });
    const double low = r["timeout_min"];
    const double high = r["timeout_max"];
    figures.push_back({name, "time-out, shortest", low * 1e3, "ms",
                       fmt::format(">= {}", Milliseconds(m.timeoutSeconds)),
                       low >= m.timeoutSeconds - 1e-4, ""});
    figures.push_back({name, "time-out, longest", high * 1e3, "ms",
                       fmt::format("<= {}", Milliseconds(m.timeoutSeconds + 0.010)),
                       high <= m.timeoutSeconds + 0.010, fmt::format("{} time-outs", count + 1)});
    figures.push_back({name, "CPU / wall, silent time-out", r["timeout_cpu"] * 100, "%", "< 2 %",
                       r["timeout_cpu"] < 0.02, ""});
  }
}

double WallSeconds(const std::string& command) {
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) return NAN;
  return Seconds(Clock::now() - start);
}

// The command as a whole: a read of a silent Metex M-3850, and two Metex
// meters logged at once.
void BenchCommand(const fs::path& bin, bool quick, std::vector<Figure>& figures) {
  const fs::path meterlink = bin / "meterlink";
  if (!fs::exists(meterlink)) return;
  {
    ml::sim::SimulatorProcess sim("m3850", "volts");
    if (!sim.ok()) return;
    // What loading and one answered reading cost, to tell from the wait.
    const double answered = WallSeconds(fmt::format("{} read tansy1 --port {} >/dev/null 2>&1",
                                                    meterlink.string(), sim.DevicePath()));
    figures.push_back({"tansy1", "meterlink read, answered", answered, "s", "", std::nullopt,
                       "loading and two exchanges"});
  }
  {
    ml::sim::SimulatorProcess sim("m3850", "silent");
    if (!sim.ok()) return;
    const double silent = WallSeconds(fmt::format("{} read tansy1 --port {} >/dev/null 2>&1",
                                                  meterlink.string(), sim.DevicePath()));
    figures.push_back({"tansy1", "meterlink read, silent meter", silent, "s", "<= ~2.1",
                       silent <= 2.2, "two time-outs of 1 s and loading"});
  }
  ml::sim::SimulatorProcess one("m3850", "volts");
  ml::sim::SimulatorProcess two("m3850", "volts");
  if (!one.ok() || !two.ok()) return;
  const auto rate =
      LogRate(meterlink, fmt::format("tansy1={} tansy2={}", one.DevicePath(), two.DevicePath()),
              "EAD0", quick ? 2.0 : 5.0);
  figures.push_back({"tansy1+2", "rows/s, two meters in one log", rate ? *rate : NAN, "/s", "~8",
                     rate ? std::optional<bool>(*rate >= 0.9 * 8) : std::nullopt,
                     "--interval 0, both values in every row"});
}

// serve reads as log does, whatever its clients do: 50 that read the
// stream and one that never reads.
void BenchServe(const fs::path& bin, bool quick, std::vector<Figure>& figures) {
  const fs::path meterlink = bin / "meterlink";
  if (!fs::exists(meterlink)) return;
  for (const char* library : {"vireo1", "tansy1"}) {
    const char* simulator = std::string(library) == "vireo1" ? "tes2730" : "m3850";
    const char* scenario = std::string(library) == "vireo1" ? "" : "volts";
    const double seconds = quick ? 3.0 : 8.0;
    std::optional<std::pair<double, double>> log;
    {
      ml::sim::SimulatorProcess sim(simulator, scenario);
      if (!sim.ok()) continue;
      log = CommandRate(meterlink, false, fmt::format("{}={}", library, sim.DevicePath()), seconds,
                        0);
    }
    ml::sim::SimulatorProcess sim(simulator, scenario);
    if (!sim.ok() || !log) continue;
    const double logRate = log->first;
    const auto serve =
        CommandRate(meterlink, true, fmt::format("{}={}", library, sim.DevicePath()), seconds, 50);
    const double share = serve ? serve->first / logRate : NAN;
    figures.push_back({library, "rows/s, serve / log", share, "", ">= 0.98",
                       serve ? std::optional<bool>(share >= 0.98) : std::nullopt,
                       serve ? fmt::format("{:.1f} against {:.1f} rows/s; 50 stream clients and "
                                           "one that never reads",
                                           serve->first, logRate)
                             : "the command could not serve"});
    if (serve) {
      figures.push_back({library, "serve, peak memory", serve->second, "MB", "< 100",
                         serve->second < 100, "with those clients; 1 MiB queue a client"});
    }
  }
}

// A run of `meterlink log LIBRARY --interval 0` for `seconds` with the
// extra arguments: its rows, its peak memory (MB) and its memory at a tenth
// of the run; nothing when it could not run.
struct LogRun {
  long long rows = 0;
  double peakMb = 0;
  double earlyMb = 0;
  int exit = 0; // its exit code, or 128 + the signal that ended it
};

// Starts the command with its output and messages thrown away, as a
// long run in the background; its pid, or -1.
pid_t SpawnQuiet(const fs::path& meterlink, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execv(meterlink.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

std::optional<LogRun> LogWith(const fs::path& meterlink, const std::string& library, double seconds,
                              const std::vector<std::string>& extra) {
  const fs::path csv =
      fs::temp_directory_path() / fmt::format("meterlink-bench-mqtt-{}.csv", getpid());
  fs::remove(csv);
  std::vector<std::string> args = {"meterlink",
                                   "log",
                                   library,
                                   "--interval",
                                   "0",
                                   "--duration",
                                   fmt::format("{}", seconds),
                                   "--csv",
                                   csv.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  const pid_t pid = SpawnQuiet(meterlink, args);
  LogRun run;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds / 10 + 1));
  if (std::FILE* status = std::fopen(fmt::format("/proc/{}/status", pid).c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      long kb = 0;
      if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) run.earlyMb = kb / 1024.0;
    }
    std::fclose(status);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  std::FILE* in = std::fopen(csv.c_str(), "r");
  if (in != nullptr) {
    for (int c; (c = std::fgetc(in)) != EOF;) run.rows += c == '\n';
    std::fclose(in);
    run.rows = std::max(0LL, run.rows - 1);
  }
  fs::remove(csv);
  run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// A Mosquitto broker of the bench's own on a free loopback port, or none
// where the system has none.
class BenchBroker {
public:
  BenchBroker() {
    const char* binary = nullptr;
    for (const char* path : {"/usr/sbin/mosquitto", "/usr/bin/mosquitto"}) {
      if (access(path, X_OK) == 0) binary = path;
    }
    if (binary == nullptr) return;
    port_ = FreePort();
    config_ = fs::temp_directory_path() / fmt::format("meterlink-bench-{}.conf", getpid());
    std::FILE* f = std::fopen(config_.c_str(), "w");
    if (f == nullptr) return;
    std::fprintf(f, "listener %d 127.0.0.1\nallow_anonymous true\n", port_);
    if (geteuid() == 0) std::fprintf(f, "user root\n");
    std::fclose(f);
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      execl(binary, "mosquitto", "-c", config_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 100 && !Listening(port_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~BenchBroker() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!config_.empty()) fs::remove(config_);
  }
  bool ok() const { return pid_ > 0 && Listening(port_); }
  std::string Url() const { return fmt::format("mqtt://127.0.0.1:{}/bench", port_); }

  static int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
  }

private:
  static bool Listening(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
  }

  int port_ = 0;
  pid_t pid_ = -1;
  fs::path config_;
};

// --mqtt costs the readings nothing, with the broker there and with it
// away: the rows kept against a log without it, and the memory of the
// queue while the broker is down, at the fastest meter's --interval 0.
void BenchMqtt(const fs::path& bin, bool quick, std::vector<Figure>& figures) {
  const fs::path meterlink = bin / "meterlink";
  if (!fs::exists(meterlink)) return;
  const double seconds = quick ? 3.0 : 10.0;
  // The command's own simulator, on a pseudo-terminal of the run's.
  const auto plain = LogWith(meterlink, "vireo1", seconds, {"--simulate"});
  if (!plain || plain->exit != 0) {
    figures.push_back(
        {"vireo1", "rows kept, --mqtt / without", NAN, "", ">= 0.98", std::nullopt,
         plain ? fmt::format("the log ended with {}", plain->exit) : "the log could not run"});
    return;
  }
  {
    BenchBroker broker;
    ml::sim::SimulatorProcess sim("tes2730", "");
    const auto with = broker.ok() && sim.ok() ? LogWith(meterlink, "vireo1=" + sim.DevicePath(),
                                                        seconds, {"--mqtt", broker.Url()})
                                              : std::nullopt;
    const bool ran = with && with->exit == 0;
    const double share = ran ? static_cast<double>(with->rows) / plain->rows : NAN;
    figures.push_back({"vireo1", "rows kept, --mqtt / without", share, "", ">= 0.98",
                       ran ? std::optional<bool>(share >= 0.98) : std::nullopt,
                       ran ? fmt::format("{} against {} rows in {} s at --interval 0", with->rows,
                                         plain->rows, seconds)
                           : "no Mosquitto broker (Debian mosquitto) to publish to"});
  }
  // The broker away for the whole run: every row waits in memory.
  const double away = quick ? 20.0 : 600.0;
  // A Metex M-3850, whose library keeps its port open: a TES2730's, which
  // opens it anew at every reading, can meet the device watch's check of
  // who holds it over ten minutes.
  const auto down = LogWith(
      meterlink, "tansy1", away,
      {"--simulate", "--mqtt", fmt::format("mqtt://127.0.0.1:{}", BenchBroker::FreePort())});
  if (!down || down->exit != 0 || down->rows == 0) {
    figures.push_back(
        {"tansy1", "peak memory, broker down", NAN, "MB", "", std::nullopt,
         down ? fmt::format("the log ended with {} after {} rows", down->exit, down->rows)
              : "the log could not run"});
    return;
  }
  // The queue's bound, an hour at a row every 5 ms (720000 rows), is far
  // beyond ten minutes of any meter: the figure is the memory the rows that
  // waited took, against the run's memory after its first tenth.
  figures.push_back({"tansy1", "peak memory, broker down", down->peakMb, "MB", "< 100",
                     down->peakMb < 100,
                     fmt::format("{:.0f} s at --interval 0: {} rows waiting at the end, {:.1f} MB "
                                 "after {:.0f} s; the queue holds 720000 rows a meter",
                                 away, down->rows, down->earlyMb, away / 10 + 1)});
}

void PrintTable(const std::vector<Figure>& figures) {
  fmt::print("{:<8} {:<32} {:>12} {:<4} {:<14} {:<4} {}\n", "library", "figure", "value", "",
             "goal", "met", "note");
  for (const Figure& f : figures) {
    const std::string value = std::isnan(f.value) ? "-" : fmt::format("{:.3f}", f.value);
    const char* met = !f.met ? "" : (*f.met ? "yes" : "NO");
    fmt::print("{:<8} {:<32} {:>12} {:<4} {:<14} {:<4} {}\n", f.meter, f.name, value, f.unit,
               f.goal, met, f.note);
  }
}

bool WriteCsv(const std::vector<Figure>& figures, const std::string& path) {
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (out == nullptr) return false;
  auto quoted = [](const std::string& text) {
    std::string q = "\"";
    for (char c : text) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
  };
  std::fprintf(out, "library,figure,value,unit,goal,met,note\n");
  for (const Figure& f : figures) {
    const std::string value = std::isnan(f.value) ? "" : fmt::format("{:.6f}", f.value);
    std::fprintf(out, "%s,%s,%s,%s,%s,%s,%s\n", f.meter.c_str(), quoted(f.name).c_str(),
                 value.c_str(), quoted(f.unit).c_str(), quoted(f.goal).c_str(),
                 !f.met ? "" : (*f.met ? "yes" : "no"), quoted(f.note).c_str());
  }
  return std::fclose(out) == 0;
}

} // namespace

// A log of many meters at --interval 0: its rows a second, the processor
// time it took against the wall time, and its memory and descriptors early
// in the run and near its end.
struct ManyRun {
  double rowsPerSecond = 0;
  double cpuShare = 0;
  double earlyMb = 0;
  double lateMb = 0;
  int earlyDescriptors = 0;
  int lateDescriptors = 0;
};

// VmRSS (MB) and the open descriptors of a process now.
std::pair<double, int> Footprint(pid_t pid) {
  double mb = 0;
  if (std::FILE* status = std::fopen(fmt::format("/proc/{}/status", pid).c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      long kb = 0;
      if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) mb = kb / 1024.0;
    }
    std::fclose(status);
  }
  int descriptors = 0;
  std::error_code error;
  for (fs::directory_iterator it(fmt::format("/proc/{}/fd", pid), error), end; !error && it != end;
       it.increment(error)) {
    ++descriptors;
  }
  return {mb, descriptors};
}

std::optional<ManyRun> LogMany(const fs::path& meterlink, const std::vector<std::string>& meters,
                               double seconds) {
  const fs::path csv =
      fs::temp_directory_path() / fmt::format("meterlink-bench-many-{}.csv", getpid());
  fs::remove(csv);
  std::vector<std::string> args = {"meterlink", "log"};
  args.insert(args.end(), meters.begin(), meters.end());
  for (const std::string& a :
       {std::string("--interval"), std::string("0"), std::string("--duration"),
        fmt::format("{}", seconds), std::string("--csv"), csv.string()}) {
    args.push_back(a);
  }
  const auto start = Clock::now();
  const pid_t pid = SpawnQuiet(meterlink, args);
  ManyRun run;
  // Once every meter is loaded and reading, and again near the end.
  std::this_thread::sleep_for(std::chrono::duration<double>(1.5 + seconds * 0.1));
  std::tie(run.earlyMb, run.earlyDescriptors) = Footprint(pid);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds * 0.75));
  std::tie(run.lateMb, run.lateDescriptors) = Footprint(pid);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double wall = Seconds(Clock::now() - start);
  auto secondsOf = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  run.cpuShare = (secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime)) / wall;
  const auto rate = RowsPerSecond(csv);
  fs::remove(csv);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !rate) return std::nullopt;
  run.rowsPerSecond = *rate;
  return run;
}

// Sixteen meters in one log (eight Metex M-3850, four MY77 and four
// TES2730, several instances of each library) against one Metex alone.
void BenchMany(const fs::path& bin, bool quick, std::vector<Figure>& figures) {
  const fs::path meterlink = bin / "meterlink";
  if (!fs::exists(meterlink)) return;
  const double seconds = quick ? 5.0 : 20.0;
  std::optional<ManyRun> alone;
  {
    ml::sim::SimulatorProcess sim("m3850", "volts");
    if (!sim.ok()) return;
    alone = LogMany(meterlink, {"tansy1=" + sim.DevicePath()}, seconds);
  }
  if (!alone) return;
  // Stopped last first: each child holds the pipes of those forked before it.
  struct Simulators : std::vector<std::unique_ptr<ml::sim::SimulatorProcess>> {
    ~Simulators() {
      while (!empty()) pop_back();
    }
  } sims;
  std::vector<std::string> meters;
  const struct {
    const char* library;
    const char* simulator;
    int count;
  } kinds[] = {{"tansy1", "m3850", 8}, {"sorel1", "my77", 4}, {"vireo1", "tes2730", 4}};
  for (const auto& kind : kinds) {
    for (int i = 0; i < kind.count; ++i) {
      sims.push_back(std::make_unique<ml::sim::SimulatorProcess>(kind.simulator, ""));
      if (!sims.back()->ok()) return;
      meters.push_back(fmt::format("{}={}", kind.library, sims.back()->DevicePath()));
    }
  }
  const auto many = LogMany(meterlink, meters, seconds);
  const std::string name = "16 mix";
  if (!many) {
    figures.push_back({name, "rows/s, sixteen / one Metex", NAN, "", ">= 0.9", false,
                       "the command could not log them"});
    return;
  }
  const double share = many->rowsPerSecond / alone->rowsPerSecond;
  figures.push_back({name, "rows/s, sixteen / one Metex", share, "", ">= 0.9", share >= 0.9,
                     fmt::format("{:.2f} against {:.2f} rows/s, --interval 0, {} s",
                                 many->rowsPerSecond, alone->rowsPerSecond, seconds)});
  figures.push_back({name, "CPU / wall, waiting on them", many->cpuShare * 100, "%", "<= 10 %",
                     many->cpuShare <= 0.10, "the command's processor time over the log"});
  const double grown = many->lateMb - many->earlyMb;
  figures.push_back({name, "memory, late - early", grown, "MB", "flat (< 1)", grown < 1.0,
                     fmt::format("{:.1f} MB resident at a tenth of the run", many->earlyMb)});
  figures.push_back({name, "descriptors, late - early",
                     static_cast<double>(many->lateDescriptors - many->earlyDescriptors), "", "0",
                     many->lateDescriptors == many->earlyDescriptors,
                     fmt::format("{} open", many->earlyDescriptors)});
}

int main(int argc, char** argv) {
  std::string csv;
  bool quick = false;
  std::vector<std::string> only;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--csv" && i + 1 < argc) {
      csv = argv[++i];
    } else if (arg == "--quick") {
      quick = true;
    } else if (arg == "--help" || arg == "-h") {
      fmt::print(
          "usage: meterlink_bench [--csv FILE] [--quick] [LIBRARY... | serve | mqtt | many]\n"
          "Measures each driver library against its paced simulator: latency of one\n"
          "reading against the wire time, processor time while waiting, the time-out\n"
          "and the readings per second a host sustains.\n");
      return 0;
    } else if (!arg.starts_with("-")) {
      only.push_back(arg);
    } else {
      fmt::print(stderr, "meterlink_bench: unknown option {}\n", arg);
      return 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  const fs::path bin = ExecutableDirectory();
  std::vector<Figure> figures;
  for (const Meter& m : kMeters) {
    if (!only.empty() && std::find(only.begin(), only.end(), m.library) == only.end()) continue;
    BenchMeter(m, bin, quick, figures);
  }
  if (only.empty()) BenchCommand(bin, quick, figures);
  if (only.empty() || std::find(only.begin(), only.end(), "serve") != only.end()) {
    BenchServe(bin, quick, figures);
  }
  if (only.empty() || std::find(only.begin(), only.end(), "mqtt") != only.end()) {
    BenchMqtt(bin, quick, figures);
  }
  if (only.empty() || std::find(only.begin(), only.end(), "many") != only.end()) {
    BenchMany(bin, quick, figures);
  }
  PrintTable(figures);
  if (!csv.empty()) {
    if (!WriteCsv(figures, csv)) {
      fmt::print(stderr, "meterlink_bench: cannot write {}\n", csv);
      return 1;
    }
    fmt::print("figures written to {}\n", csv);
  }
  return 0;
}
