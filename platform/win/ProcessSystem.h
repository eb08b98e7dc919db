// What each system answers on its own for Process.cpp (posix/Process.cpp,
// windows/Process.cpp).
#pragma once

#include <optional>
#include <string>

#include "platform/win/Windows.h"

namespace win {

// The text of errno err (no final full stop); null when the C library has
// none.
const char* ErrnoText(int err);
// The system's own text of an error code that the common table lacks.
std::optional<std::string> SystemOwnErrorMessage(DWORD code);
// The running executable's path in Windows form; std::nullopt with the last
// error set when the system does not tell.
std::optional<std::string> ExecutablePath();
// Sleeps the calling thread.
void SystemSleep(DWORD milliseconds);

}  // namespace win
