// Windows-only services that the shared units of platform/ call where the
// two systems differ (under _WIN32). Free of <windows.h>, so that a unit
// that uses the names of platform/win/Windows.h can include it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace win::native {

// The process's arguments as typed, in UTF-8, from the wide command line,
// when argv is the ANSI code page's rendering of it (what main received, in
// which the code page turned what it lacks into "?"); empty for any other
// array.
std::optional<std::vector<std::string>> OwnArgumentsUtf8(int argc, const char* const* argv);

// The user's application-data folder (the roaming one) in UTF-8, without a
// trailing separator; empty when the system does not tell.
std::string AppDataFolderUtf8();
// An environment variable (name in ASCII) in UTF-8, as it was set, where the
// C runtime's copy has it in the ANSI code page; empty when unset, or when
// the value is no text.
std::string EnvironmentUtf8(const char* name);
// The same in code page 932, from the value as the system holds it (wide,
// where the C runtime's copy is in the ANSI code page): std::nullopt when
// unset, and also, with *convertible false, when the value has no code page
// 932 form. The wide copy is wiped, as the value may be a secret.
std::optional<std::string> EnvironmentCp932(const char* name, bool* convertible);

// True when the system can convert text of the code page.
bool HasCodePage(unsigned codePage);

// Text of code page from converted to code page 932, or to UTF-8 when utf8,
// refusing (never replacing) what the target cannot represent. On failure
// *failedAt is the offset of the first byte that failed and *character the
// code point that has no target form, 0 when the bytes are no character of
// the code page.
std::optional<std::string> ConvertFromCodePage(unsigned from, bool utf8, std::string_view text, std::size_t* failedAt,
                                               char32_t* character);

// The final path of an existing file, links followed, by native path (UTF-8,
// as NativePath gives it); std::nullopt with errno set when there is none.
std::optional<std::string> RealPathUtf8(const std::string& path);

// Shows a message box of the system (caption and text in code page 932) and
// returns its answer; 0 when none could be shown.
int ShowMessageBox(std::string_view text, std::string_view caption, unsigned type);

}  // namespace win::native
