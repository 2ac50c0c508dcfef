#include "host/nearest.h"

#include <algorithm>

#include <fmt/core.h>

namespace ml::host {
namespace {

// The number of single-character edits between two words, a swap of two
// neighbours counting as one ("raed" is one slip from "read").
std::size_t Distance(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1] ? 1 : 0)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

} // namespace

std::vector<std::string> NearestWords(const std::string& word,
                                      const std::vector<std::string>& words) {
  std::vector<std::string> best;
  // A slip is at most a third of the word, and at least two edits are forgiven.
  std::size_t bestDistance = std::max<std::size_t>(2, word.size() / 3);
  for (const std::string& w : words) {
    const std::size_t d = Distance(word, w);
    if (d > bestDistance) continue;
    if (d < bestDistance) best.clear();
    bestDistance = d;
    if (std::find(best.begin(), best.end(), w) == best.end()) best.push_back(w);
  }
  return best;
}

std::string Nearest(const std::string& word, const std::vector<std::string>& words) {
  const auto best = NearestWords(word, words);
  return best.empty() ? "" : best.front();
}

std::string DidYouMean(const std::string& word, const std::vector<std::string>& words,
                       const std::string& otherwise) {
  const auto best = NearestWords(word, words);
  // More than a few equally near say nothing a list would not say better.
  if (best.empty() || best.size() > 3) return otherwise;
  std::string text = "; did you mean ";
  for (std::size_t i = 0; i < best.size(); ++i) {
    if (i > 0) text += i + 1 == best.size() ? " or " : ", ";
    text += "'" + best[i] + "'";
  }
  return text + "?";
}

} // namespace ml::host
