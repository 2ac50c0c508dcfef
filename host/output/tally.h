// Counts kept in the order their keys first came, as the summary and the
// lines about several meters list them ("1 no device, 2 changing").
#pragma once

#include <algorithm>
#include <utility>
#include <vector>

namespace ml::host {

// One more of key.
template <typename Key, typename Count>
void Tally(std::vector<std::pair<Key, Count>>& counts, const Key& key) {
  const auto found = std::find_if(counts.begin(), counts.end(),
                                  [&](const auto& entry) { return entry.first == key; });
  if (found == counts.end()) {
    counts.emplace_back(key, 1);
  } else {
    ++found->second;
  }
}

} // namespace ml::host
