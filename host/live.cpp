#include "host/live.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include <fmt/core.h>

namespace ml::host {

void LiveLine::Draw(const std::string& text) {
  if (!on_) return;
  winsize size{};
  const std::size_t columns =
      ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
  // Cut by characters, not bytes: the names may hold UTF-8.
  std::string shown;
  std::size_t count = 0;
  for (char c : text) {
    const bool starts = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (starts && ++count >= columns) break;
    shown += c;
  }
  fmt::print(stderr, "\r{}\x1b[K", shown);
  std::fflush(stderr);
  drawn_ = true;
}

void LiveLine::End() {
  if (on_ && drawn_) fmt::print(stderr, "\n");
}

} // namespace ml::host
