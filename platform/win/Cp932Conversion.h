// Code page 932 and UTF-16, the part of the conversions that both systems
// share (Cp932Conversion.cpp), over the system's own table, which each
// realises on its own (posix/Codepage.cpp, windows/Codepage.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace win {

// Code page 932 to UTF-16 and back; empty, with ERROR_NO_UNICODE_TRANSLATION,
// when the text holds a byte sequence that is no character of the page, or a
// character that does not read back as itself.
std::optional<std::u16string> Cp932ToUtf16(std::string_view text);
std::optional<std::string> Utf16ToCp932(std::u16string_view text);

namespace system {

// The system's own table, asked only for text without the five single bytes
// that Cp932Conversion.cpp pairs itself. Decoding refuses what is no
// character; encoding may replace or drop a character, which the caller finds
// by reading the result back. Neither sets the last error.
std::optional<std::u16string> Cp932ToUtf16(std::string_view text);
std::optional<std::string> Utf16ToCp932(std::u16string_view text);
// Well-formed UTF-8 to UTF-16 and back; empty on anything else.
std::optional<std::u16string> Utf8ToUtf16(std::string_view text);
std::optional<std::string> Utf16ToUtf8(std::u16string_view text);

}  // namespace system
}  // namespace win
