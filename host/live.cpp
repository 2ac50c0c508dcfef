#include "host/live.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace ml::host {

void LiveLine::Draw(const std::string& text) {
  if (!on_) return;
  winsize size{};
  const std::size_t columns =
      ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
  // Cut by characters, not bytes: the names may hold UTF-8.
  std::string shown = "\r";
  std::size_t count = 0;
  for (char c : text) {
    const bool starts = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (starts && ++count >= columns) break;
    shown += c;
  }
  shown += "\x1b[K";
  if (Put(shown)) drawn_ = true;
}

void LiveLine::End() {
  if (on_ && drawn_) Put("\n");
}

bool LiveLine::Put(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    // A terminal left non-blocking and full: this picture is skipped.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (n <= 0) {
      // The terminal went away (EIO after a hang-up, EPIPE, ...): the log
      // goes on without its live line.
      on_ = false;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

} // namespace ml::host
