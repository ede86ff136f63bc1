#pragma once
// Text, path, size and device-name functions of the notification library. They work on UTF-8
// byte strings, keep no state and never fail: odd input gives a (often empty) text.
//
// Whitespace is the bytes 9-13 and 32; a separator is '/' or '\'; a code point is counted for
// every byte that is not a UTF-8 continuation byte; case folding touches ASCII letters only.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace notification::format {

inline bool isWhitespace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string trim(const std::string& text);
std::string collapseWhitespace(const std::string& text);
// Per line: one final CR dropped and whitespace collapsed; leading and trailing blank lines
// dropped and runs of blank lines shrunk to one.
std::string tidyText(const std::string& text);
std::string toLower(const std::string& text);
std::string toUpper(const std::string& text);
// The parts with the separator between them.
std::string join(const std::vector<std::string>& parts, std::string_view separator);

// At most `maximum` code points, cut at the end; nothing changes for a maximum of 0 or less.
std::string truncate(const std::string& text, int maximum, const std::string& ellipsis);
// At most `maximum` code points, cut in the middle (the head keeps the odd one).
std::string truncateMiddle(const std::string& text, int maximum, const std::string& ellipsis);

// Control bytes removed (TAB/LF/CR become blanks), '"', '&', '<', '>' written as HTML
// entities, whitespace collapsed: an outside value can never add markup or lines.
std::string sanitize(const std::string& text);

// One backslash form: device and long-path prefixes removed, separators as single '\'.
std::string normalizePath(const std::string& text);
std::string fileNameFromPath(const std::string& text);
std::string fileStemFromPath(const std::string& text);
std::string fileExtensionFromPath(const std::string& text);
std::string directoryFromPath(const std::string& text);
// The program's file name from a process path or a whole command line.
std::string executableNameFromProcessPath(const std::string& text);
std::string executableStemFromProcessPath(const std::string& text);

std::string friendlyDeviceName(const std::string& text);
// "512 B", "1.5 KB", ... up to TB; numbers always in the "C" form.
std::string fileSize(std::uint64_t byteCount);

// Local time by a strftime format (numbers and names of the "C" locale); empty for seconds of 0
// or less, an empty format, or a result of 128 bytes or more.
std::string dateTime(std::int64_t secondsSinceEpoch, const std::string& format);
std::string nowDateTime(const std::string& format);

// Strict UTF-8 <-> code points; any malformed input gives the empty text.
std::wstring toWide(const std::string& text);
std::string toUtf8(const std::wstring& text);

}  // namespace notification::format
