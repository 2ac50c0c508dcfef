#include "host/text/text.h"

#include <iconv.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fmt/core.h>

#include "host/environment.h"

namespace ml::host {

std::string AnsiToUtf8(const std::string& ansi) {
  iconv_t cd;
  {
    // Its first use reads where the converters are from the environment.
    const auto lock = environment::Lock();
    cd = iconv_open("UTF-8", "WINDOWS-1252");
  }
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

namespace ml::host {

std::string EscapeBytes(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b == '\\') {
      out += "\\\\";
    } else if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

std::string Trim(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return "";
  const auto last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

std::string ShowText(const char* text, bool raw) {
  // A name is at most 21 characters; a broken library gets no further read.
  const std::string bytes = text != nullptr ? std::string(text, strnlen(text, 256)) : "";
  if (raw) return EscapeBytes(bytes);
  // Control bytes from the line must not reach a terminal or split a CSV
  // row: they show escaped.
  // Runs of blanks inside a name (" alt     V") show as one.
  std::string shown;
  for (const char c : Trim(bytes)) {
    const auto b = static_cast<unsigned char>(c);
    if (c == ' ' && !shown.empty() && shown.back() == ' ') continue;
    shown += b < 0x20 || b == 0x7F ? EscapeBytes(std::string_view(&c, 1)) : std::string(1, c);
  }
  return AnsiToUtf8(shown);
}

std::string FormatDouble(double value) { return fmt::format("{}", value); }

std::string JsonNumber(double value) { return std::isfinite(value) ? FormatDouble(value) : "null"; }

namespace {

// The length of the valid UTF-8 sequence at the start of bytes, or 0: no
// overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t SequenceLength(std::string_view bytes) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = at(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80; // the bounds of the second byte
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (bytes.size() < length || at(1) < low || at(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if ((at(i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

} // namespace

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t length = SequenceLength(text);
    if (length == 0) {
      out += "\xEF\xBF\xBD"; // U+FFFD REPLACEMENT CHARACTER
      text.remove_prefix(1);
    } else {
      out += text.substr(0, length);
      text.remove_prefix(length);
    }
  }
  return out;
}

std::string ShowPath(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t length = SequenceLength(text);
    const auto lead = static_cast<unsigned char>(text[0]);
    // U+0080 to U+009F are C1 controls: C2 80 to C2 9F.
    const bool control =
        length == 1 ? lead < 0x20 || lead == 0x7F
                    : length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0;
    const std::size_t taken = length == 0 ? 1 : length;
    if (length == 0 || control) {
      out += EscapeBytes(text.substr(0, taken));
    } else {
      out += text.substr(0, taken);
    }
    text.remove_prefix(taken);
  }
  return out;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : ValidUtf8(text)) {
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default:
      if (b < 0x20) {
        out += fmt::format("\\u{:04x}", b);
      } else {
        out += c;
      }
    }
  }
  return out + "\"";
}

std::string IsoTimestamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // Whole seconds rounded down, so that a time before 1970 keeps its
  // milliseconds positive.
  const auto whole = floor<std::chrono::seconds>(time);
  const std::time_t seconds = whole.time_since_epoch().count();
  const long millis = static_cast<long>(duration_cast<milliseconds>(time - whole).count());
  std::tm tm{};
  {
    // The time zone comes from TZ.
    const auto lock = environment::Lock();
    localtime_r(&seconds, &tm);
  }
  // An offset of minutes and seconds has no form in the time stamp: such a
  // zone's times are given in UTC.
  if (tm.tm_gmtoff % 60 != 0) gmtime_r(&seconds, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
  const long offset = tm.tm_gmtoff / 60;
  return fmt::format("{}.{:03}{}{:02}:{:02}", stamp, millis, offset < 0 ? '-' : '+',
                     std::labs(offset) / 60, std::labs(offset) % 60);
}

} // namespace ml::host
