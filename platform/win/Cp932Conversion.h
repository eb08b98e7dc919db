// The system's own table for code page 932, which each system realises on
// its own (posix/Codepage.cpp, windows/Codepage.cpp), under the conversions
// of Windows.h that both share (Cp932Conversion.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace win::system {

// Asked only for text without the five single bytes (and their code points)
// that Cp932Conversion.cpp pairs itself. Decoding refuses what is no
// character; encoding refuses text that is not well-formed UTF-8 but may
// replace or drop a character, which the caller finds by reading the result
// back. Neither sets the last error.
std::optional<std::string> Cp932ToUtf8(std::string_view text);
std::optional<std::string> Utf8ToCp932(std::string_view text);

}  // namespace win::system
