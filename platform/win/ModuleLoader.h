// The system's own loader behind the module table (Modules.cpp): what each
// system does for a name that the table has no record of (posix/Modules.cpp,
// windows/Modules.cpp).
#pragma once

#include <vector>

#include "platform/win/DpiModules.h"
#include "platform/win/Modules.h"

namespace win {

// The modules the table registers besides "kernel32" before its first use.
std::vector<EmulatedModule> BuiltInModules();
// Loads the system's module of that name; null with the last error when
// there is none.
HMODULE LoadSystemModule(const char* name);
// What the system's module exports under name; null with the last error.
FARPROC SystemProcAddress(HMODULE module, const char* name);
// Counts one reference less to a module that LoadSystemModule gave.
BOOL FreeSystemModule(HMODULE module);

}  // namespace win
