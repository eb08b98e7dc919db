// The module table on POSIX: there is no system module to load, so the
// table's own records are all there is.
#include "platform/win/ModuleLoader.h"

namespace win {

std::vector<EmulatedModule> BuiltInModules() { return DpiModules(); }

HMODULE LoadSystemModule(const char*) {
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

FARPROC SystemProcAddress(HMODULE, const char*) {
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

BOOL FreeSystemModule(HMODULE) {
  SetLastError(ERROR_INVALID_HANDLE);
  return false;
}

}  // namespace win
