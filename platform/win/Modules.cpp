// The module table. A module's handle is the address of its record; records
// are never freed, so a stale handle is recognised instead of dereferenced.
#include "platform/win/Modules.h"

#include <algorithm>
#include <deque>
#include <mutex>

#include "platform/win/DiskSpace.h"
#include "platform/win/DpiModules.h"

namespace win {
namespace {

struct Module {
  std::string key;  // the normalised name
  std::vector<ModuleExport> registered;
  std::vector<ModuleExport> current;
  bool present = true;
  unsigned references = 0;
};

// "Kernel32.DLL" and "kernel32" are one module.
std::string ModuleKey(std::string_view name) {
  std::string key(name);
  std::transform(key.begin(), key.end(), key.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (key.size() > 4 && key.compare(key.size() - 4, 4, ".dll") == 0) key.resize(key.size() - 4);
  return key;
}

class Table {
 public:
  Table() {
    Register("kernel32",
             {{"GetDiskFreeSpaceA", reinterpret_cast<FARPROC>(&GetDiskFreeSpaceA), &GetDiskFreeSpaceAEntry()},
              {"GetDiskFreeSpaceExA", reinterpret_cast<FARPROC>(&GetDiskFreeSpaceExA), nullptr}});
    // Here rather than from a static initializer of their own file, which a
    // static link would leave out when nothing else of it is referenced.
    for (EmulatedModule& m : DpiModules()) Register(m.name, std::move(m.exports));
  }

  std::mutex mutex;
  std::deque<Module> modules;

  Module* Find(std::string_view name) {
    const std::string key = ModuleKey(name);
    for (Module& m : modules)
      if (m.key == key) return &m;
    return nullptr;
  }

  // A handle of a loaded module, else null.
  Module* Loaded(HMODULE handle) {
    for (Module& m : modules)
      if (&m == handle) return m.present && m.references > 0 ? &m : nullptr;
    return nullptr;
  }

  void Register(std::string_view name, std::vector<ModuleExport> exports) {
    Module* m = Find(name);
    if (m == nullptr) {
      m = &modules.emplace_back();
      m->key = ModuleKey(name);
    }
    m->registered = std::move(exports);
    m->current = m->registered;
    m->present = true;
  }
};

Table& Modules() {
  static Table table;
  return table;
}

}  // namespace

std::string ModuleErrorMessage(DWORD code) {
  switch (code) {
    case ERROR_MOD_NOT_FOUND: return "The specified module could not be found.";
    case ERROR_PROC_NOT_FOUND: return "The specified procedure could not be found.";
    default: return SystemErrorMessage(code);
  }
}

void RegisterModule(std::string_view name, std::vector<ModuleExport> exports) {
  Table& t = Modules();
  std::lock_guard lock(t.mutex);
  t.Register(name, std::move(exports));
}

HMODULE LoadLibraryA(const char* name) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Table& t = Modules();
  std::lock_guard lock(t.mutex);
  Module* m = t.Find(name);
  if (m == nullptr || !m->present) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  ++m->references;
  return m;
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
  Table& t = Modules();
  std::lock_guard lock(t.mutex);
  Module* m = t.Loaded(module);
  if (m == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  for (const ModuleExport& e : m->current)
    if (e.name == name) return e.address;
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

BOOL FreeLibrary(HMODULE module) {
  Table& t = Modules();
  std::lock_guard lock(t.mutex);
  Module* m = t.Loaded(module);
  if (m == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  --m->references;
  return true;
}

ProcEntry* ProcEntryOf(FARPROC address) {
  if (address == nullptr) return nullptr;
  Table& t = Modules();
  std::lock_guard lock(t.mutex);
  for (const Module& m : t.modules)
    for (const ModuleExport& e : m.registered)
      if (e.address == address && e.entry != nullptr) return e.entry;
  return nullptr;
}

namespace testing {

void RemoveModule(std::string_view name) {
  Table& t = Modules();
  std::lock_guard lock(t.mutex);
  if (Module* m = t.Find(name)) {
    m->present = false;
    m->references = 0;
  }
}

void RemoveFunction(std::string_view module, std::string_view function) {
  Table& t = Modules();
  std::lock_guard lock(t.mutex);
  if (Module* m = t.Find(module)) std::erase_if(m->current, [&](const ModuleExport& e) { return e.name == function; });
}

void RestoreModules() {
  Table& t = Modules();
  std::lock_guard lock(t.mutex);
  for (Module& m : t.modules) {
    m.current = m.registered;
    m.present = true;
  }
}

}  // namespace testing
}  // namespace win
