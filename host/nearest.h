// The word a slip was meant to be, for the messages that name the nearest
// subcommand, option, library, channel, meter or scenario.
#pragma once

#include <string>
#include <vector>

namespace ml::host {

// The word nearest to `word`, when it is near enough to be a slip.
std::string Nearest(const std::string& word, const std::vector<std::string>& words);

// Every word as near as the nearest, in their order, when near enough.
std::vector<std::string> NearestWords(const std::string& word,
                                      const std::vector<std::string>& words);

// "; did you mean 'NEAREST'?" for a slip ("'A' or 'B'" for two as near),
// otherwise `otherwise`.
std::string DidYouMean(const std::string& word, const std::vector<std::string>& words,
                       const std::string& otherwise);

} // namespace ml::host
