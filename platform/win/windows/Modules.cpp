// The system's loader behind the module table: modules come only from the
// system folder.
#include "platform/win/ModuleLoader.h"
#include "platform/win/windows/Native.h"

namespace win {

// The system's own display modules answer until a test installs the display
// model, which registers the emulated ones (Display.h).
std::vector<EmulatedModule> BuiltInModules() { return {}; }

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
