// A meter on a pseudo-terminal. The simulator holds the master side and its
// own descriptor on the slave, so the driver may open and close the slave at
// will. It answers only while the driver has set the line as the meter needs
// it, and paces its characters at the line's wire speed unless told not to.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ml::sim {

// The line settings the meter works at. A pseudo-terminal shows the baud
// rate, the stop bits and raw mode; data bits and parity it cannot show, so
// dataBits only sets the pacing.
struct Line {
  uint32_t baud;
  int dataBits;
  int stopBits;
};

// The line of a meter, from the table of its facts ("m3850").
Line MeterLine(std::string_view meter);

struct Options {
  bool paced = true; // false: send as fast as the pty takes it (unit tests)
};

class Simulator {
public:
  virtual ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // The slave device to point the library at, e.g. /dev/pts/7.
  const std::string& DevicePath() const { return path_; }
  // True while the driver's side is set to the meter's line settings.
  bool LineReady() const;
  // Everything the driver has sent so far.
  std::string Received() const;
  // Stops serving; the pty stays until destruction.
  void Stop();

protected:
  Simulator(Line line, Options options);
  // Starts the serving thread; call at the end of the derived constructor.
  void Start();
  // The derived destructor calls this before its members go.
  void Join();

  // Bytes that the driver sent, as they arrive.
  virtual void OnReceived(std::string_view bytes) = 0;
  // Called at least every few milliseconds, for meters that talk on their own.
  virtual void OnIdle() {}

  // Sends bytes paced at wire speed. Returns early when stopping.
  void Send(std::string_view bytes);
  // Sends bytes in one write, one character time from now, so that they all
  // land in the driver's queue at the same instant.
  void SendTogether(std::string_view bytes);
  // Waits, returning early when stopping.
  void Pause(std::chrono::microseconds duration);
  std::chrono::microseconds CharacterTime() const;
  bool Stopping() const { return stop_.load(); }

private:
  void Serve();

  Line line_;
  Options options_;
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::atomic<bool> stop_{false};
  mutable std::mutex receivedMutex_;
  std::string received_;
  std::thread thread_;
};

// Which of `count` readings, each held for `hold` in turn from `since`,
// stands now.
std::size_t HeldIndex(std::chrono::steady_clock::time_point since, std::chrono::milliseconds hold,
                      std::size_t count);

// The meters there are simulators for: "m3850", "my77", "tes2730".
std::vector<std::string> Meters();
// The scenarios of a meter, the first being its default.
std::vector<std::string> Scenarios(std::string_view meter);
// The name a scenario of a meter is listed by: the default's for "", the
// name now of one it was once called; empty for no such scenario.
std::string ScenarioName(std::string_view meter, std::string_view scenario);
// A line on what a scenario of a meter shows; empty for none.
std::string About(std::string_view meter, std::string_view scenario);
// Starts the simulator of a meter in a scenario ("" for the default).
// Returns null for an unknown meter or scenario.
std::unique_ptr<Simulator> StartSimulator(std::string_view meter, std::string_view scenario,
                                          Options options = {});

} // namespace ml::sim
