#include "host/text.h"

#include <iconv.h>

#include <cstring>

#include <fmt/core.h>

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

std::string FormatDouble(double value) { return fmt::format("{:.15g}", value); }

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The length of the sequence and the range of its second byte, which
    // rules out overlong forms, surrogates and code points past U+10FFFF.
    std::size_t length = 1;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF)
      length = 2;
    else if (b >= 0xE0 && b <= 0xEF)
      length = 3, low = b == 0xE0 ? 0xA0 : 0x80, high = b == 0xED ? 0x9F : 0xBF;
    else if (b >= 0xF0 && b <= 0xF4)
      length = 4, low = b == 0xF0 ? 0x90 : 0x80, high = b == 0xF4 ? 0x8F : 0xBF;
    bool valid = b < 0x80 || length > 1;
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto c = i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
      valid = k == 1 ? c >= low && c <= high : c >= 0x80 && c <= 0xBF;
    }
    if (valid) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD"; // U+FFFD for the byte; the next one starts afresh
      ++i;
    }
  }
  return out;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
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

} // namespace ml::host
