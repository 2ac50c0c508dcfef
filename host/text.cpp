#include "host/text.h"

#include <iconv.h>

namespace ml::host {

std::string AnsiToUtf8(const std::string& ansi) {
  iconv_t cd = iconv_open("UTF-8", "WINDOWS-1252");
  if (cd == reinterpret_cast<iconv_t>(-1)) return ansi;
  std::string out(ansi.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(ansi.data());
  std::size_t inLeft = ansi.size();
  char* outPtr = out.data();
  std::size_t outLeft = out.size();
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1)) break;
    // A byte that has no character (0x81 and the like) shows as '?'.
    ++in;
    --inLeft;
    if (outLeft == 0) break;
    *outPtr++ = '?';
    --outLeft;
  }
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

} // namespace ml::host
