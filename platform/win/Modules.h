// The process's module table: the system modules that the program loads at
// run time (LoadLibraryA, GetProcAddress, FreeLibrary), emulated.
//
// A module is a name and its exported functions. Module names match without
// regard to letter case and ".dll" is optional ("KERNEL32.DLL" is "kernel32");
// function names match exactly, as Windows matches them. The table is shared
// by the whole process and safe to use from any thread; failures set
// GetLastError and nothing here throws.
//
// Functions are handed out as FARPROC and must be cast back to their real
// type before they are called; void (*)() is the one function type that
// converts to any other without a warning.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/Windows.h"

namespace win {

using HMODULE = void*;
using FARPROC = void (*)();

inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;

// SystemErrorMessage, with the texts of the module errors above as well.
std::string ModuleErrorMessage(DWORD code);

// A process-wide entry: the cell through which every call of one exported
// function goes. The address that GetProcAddress hands out for such a
// function is a stub that calls whatever the cell holds, so putting other
// code into the cell redirects every caller in the process at once, as
// overwriting the first bytes of a function's code does on Windows.
using ProcEntry = std::atomic<FARPROC>;

struct ModuleExport {
  std::string name;
  FARPROC address = nullptr;   // what GetProcAddress hands out
  ProcEntry* entry = nullptr;  // the cell behind address, when calls go through one
};

// Adds the module, or replaces the module of that name, with its exports. What
// is registered is the module's default state, which testing::RestoreModules
// brings back. The modules built in ("kernel32" with GetDiskFreeSpaceA and
// GetDiskFreeSpaceExA, and those of DpiModules.h) are registered before the
// first use of the table.
void RegisterModule(std::string_view name, std::vector<ModuleExport> exports);

// Loads a module and counts one more reference to it; null with
// ERROR_MOD_NOT_FOUND for a module that the table does not have.
HMODULE LoadLibraryA(const char* name);
// The address of an exported function; null with ERROR_PROC_NOT_FOUND when
// the module has no such function, ERROR_INVALID_HANDLE when the module is not
// loaded.
FARPROC GetProcAddress(HMODULE module, const char* name);
// Counts one reference less; the module's handle stays valid while the count
// is above zero. False with ERROR_INVALID_HANDLE for a module not loaded.
BOOL FreeLibrary(HMODULE module);

// The process-wide entry behind an address that GetProcAddress hands out, the
// way an import stub's indirect jump leads to the real code; null for a
// function whose calls do not go through one.
ProcEntry* ProcEntryOf(FARPROC address);

namespace testing {
// The module disappears: LoadLibraryA fails and handles already given out
// become invalid.
void RemoveModule(std::string_view name);
// GetProcAddress no longer finds the function in the module.
void RemoveFunction(std::string_view module, std::string_view function);
// Every registered module and function is back; a removed module comes back
// not loaded, the others keep their reference counts.
void RestoreModules();
}  // namespace testing

}  // namespace win
