// The system's loader behind the module table: modules come only from the
// system folder.
#include "platform/win/ModuleLoader.h"
#include "platform/win/windows/Native.h"

namespace win {

std::vector<EmulatedModule> BuiltInModules() {
  // The display is still the simulated one on Windows: its modules answer in
  // front of the system's, registered as on Linux.
  return DpiModules();
}

HMODULE LoadSystemModule(const char* name) {
  auto wide = native::Wide(name);
  if (!wide) return nullptr;
  // Only from the system folder: a module of the same name beside the
  // executable or in the current folder is never picked up.
  return ::LoadLibraryExW(wide->c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

FARPROC SystemProcAddress(HMODULE module, const char* name) {
  return reinterpret_cast<FARPROC>(::GetProcAddress(static_cast<::HMODULE>(module), name));
}

BOOL FreeSystemModule(HMODULE module) { return ::FreeLibrary(static_cast<::HMODULE>(module)) != 0; }

}  // namespace win
