// The meters that have a simulator, by the names the command uses.
#include "sim/m3850_sim.h"
#include "sim/my77_sim.h"
#include "sim/simulator.h"
#include "sim/tes2730_sim.h"

namespace ml::sim {
namespace {

struct Meter {
  const char* name;
  std::vector<std::string> (*scenarios)();
  std::string (*about)(std::string_view);
  std::unique_ptr<Simulator> (*start)(std::string_view, Options);
};

// Rows are matched by content, and their order is the order Meters() returns. The functions below
// all walk this table, so a meter added as one row is listed, described and started without other
// changes here.
constexpr Meter kMeters[] = {
    {"m3850", &M3850Scenarios, &M3850About, &StartM3850},
    {"my77", &My77Scenarios, &My77About, &StartMy77},
    {"tes2730", &Tes2730Scenarios, &Tes2730About, &StartTes2730},
};

} // namespace

std::vector<std::string> Meters() {
  std::vector<std::string> names;
  for (const Meter& m : kMeters) names.emplace_back(m.name);
  return names;
}

std::vector<std::string> Scenarios(std::string_view meter) {
  for (const Meter& m : kMeters) {
    if (meter == m.name) return m.scenarios();
  }
  return {};
}

std::string About(std::string_view meter, std::string_view scenario) {
  for (const Meter& m : kMeters) {
    if (meter == m.name) return m.about(scenario);
  }
  return "";
}

std::size_t HeldIndex(std::chrono::steady_clock::time_point since, std::chrono::milliseconds hold,
                      std::size_t count) {
  // Keeps the division by hold and the modulo by count below from dividing by zero; such input
  // gives index 0.
  if (count == 0 || hold.count() <= 0) return 0;
  const auto held = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - since);
  // Whole holds elapsed, wrapped round the list: with a hold of 2000 ms and 5 readings, 11000 ms
  // gives 11000 / 2000 = 5, and 5 % 5 = 0, the first again.
  return static_cast<std::size_t>(held / hold) % count;
}

std::unique_ptr<Simulator> StartSimulator(std::string_view meter, std::string_view scenario,
                                          Options options) {
  for (const Meter& m : kMeters) {
    // The start function may itself return null, as the tes2730 one does for an unknown scenario.
    if (meter == m.name) return m.start(scenario, options);
  }
  return nullptr;
}

} // namespace ml::sim
