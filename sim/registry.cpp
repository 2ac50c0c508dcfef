// The meters that have a simulator, by the names the command uses.
#include <algorithm>

#include "sim/m3850_sim.h"
#include "sim/my77_sim.h"
#include "sim/simulator.h"
#include "sim/tes2730_sim.h"

namespace ml::sim {
namespace {

// One row for each meter. The functions below find a meter by going through this table, so a new
// meter needs a row here and no other change to them.
struct Meter {
  const char* name;
  std::vector<std::string> (*scenarios)();
  std::string (*about)(std::string_view);
  std::unique_ptr<Simulator> (*start)(std::string_view, Options);
};

constexpr Meter kMeters[] = {
    {"m3850", &M3850Scenarios, &M3850About, &StartM3850},
    {"my77", &My77Scenarios, &My77About, &StartMy77},
    {"tes2730", &Tes2730Scenarios, &Tes2730About, &StartTes2730},
};

// One name for one function on every meter; the names some scenarios had
// before are still taken, and never listed.
struct Alias {
  const char* meter;
  const char* old;
  const char* name;
};

// Aliases are tied to a meter: "short" is taken for tes2730 but not for m3850. Each new name must
// be in that meter's own scenario list, or the old one leads nowhere.
constexpr Alias kAliases[] = {
    {"my77", "dc-volts", "volts"},     {"tes2730", "frequency", "hertz"},
    {"m3850", "partial", "cut-short"}, {"tes2730", "short", "cut-short"},
    {"my77", "too-long", "crlf"},      {"tes2730", "long", "extra"},
};

// An unknown or empty scenario comes back unchanged. The result may view the caller's text, so it
// must not outlive it.
std::string_view Resolved(std::string_view meter, std::string_view scenario) {
  for (const Alias& a : kAliases) {
    if (meter == a.meter && scenario == a.old) return a.name;
  }
  return scenario;
}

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
    // An empty scenario gives an empty line here, not the default's, since the lookup matches
    // names exactly.
    if (meter == m.name) return m.about(Resolved(meter, scenario));
  }
  return "";
}

std::string ScenarioName(std::string_view meter, std::string_view scenario) {
  const auto names = Scenarios(meter);
  // The list is empty for an unknown meter, and front() on it would be undefined.
  if (scenario.empty()) return names.empty() ? "" : names.front();
  const std::string_view name = Resolved(meter, scenario);
  // Resolved lets unknown names through, so the list decides: "dc-volts" on my77 gives "volts", a
  // misspelt name gives "".
  return std::find(names.begin(), names.end(), name) == names.end() ? "" : std::string(name);
}

std::size_t HeldIndex(std::chrono::steady_clock::time_point since, std::chrono::milliseconds hold,
                      std::size_t count) {
  // Keeps the division and the remainder below from dividing by zero.
  if (count == 0 || hold.count() <= 0) return 0;
  const auto held = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - since);
  // Whole holds elapsed, wrapped round: with a hold of 2000 ms and 5 readings, 7300 ms gives index
  // 3 and 11000 ms gives 5 % 5 = 0.
  return static_cast<std::size_t>(held / hold) % count;
}

std::unique_ptr<Simulator> StartSimulator(std::string_view meter, std::string_view scenario,
                                          Options options) {
  for (const Meter& m : kMeters) {
    if (meter == m.name) return m.start(Resolved(meter, scenario), options);
  }
  return nullptr;
}

} // namespace ml::sim
