// The text helpers that acquisition and the outputs share: conversion from
// the libraries' code page, escaping for terminals, JSON and bytes shown as
// they are, number forms and times.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace ml::host {

// The libraries speak Windows-1252; the terminal speaks UTF-8.
std::string AnsiToUtf8(const std::string& ansi);

// A library's text byte for byte: printable ASCII as it is, a backslash
// doubled, every other byte as \xHH, so that blanks and code-page bytes show.
std::string EscapeBytes(std::string_view bytes);

// Without the blanks that pad the names on either side.
std::string Trim(std::string_view text);

// A double in the shortest form that reads back exactly.
std::string FormatDouble(double value);

// A number for JSON, which has no NaN or infinity: its shortest exact form
// when finite, else null.
std::string JsonNumber(double value);

// The text with every byte that is not part of valid UTF-8 replaced by
// U+FFFD, one for each such byte, so that JSON and XML made from it stay
// valid UTF-8 (control characters are left to the caller's escaping).
std::string ValidUtf8(std::string_view text);

// A JSON string literal, quotes included, valid for any bytes: those that
// are not UTF-8 become U+FFFD.
std::string JsonString(std::string_view text);

// A path, or any text of the user's, for a terminal line: UTF-8 as it is,
// but control characters (C0, DEL, C1) and bytes that are not UTF-8 as
// \xHH, so that a newline or an escape sequence in a name cannot split the
// line or act on the terminal.
std::string ShowPath(std::string_view text);

// A library text as the host shows it: converted, trimmed, runs of blanks
// as one, control bytes escaped; or with --raw escaped and left as it is.
std::string ShowText(const char* text, bool raw);

// "2025-03-01T14:05:09.042+01:00": local time with milliseconds and the UTC
// offset.
std::string IsoTimestamp(std::chrono::system_clock::time_point time);

} // namespace ml::host
