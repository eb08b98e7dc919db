// System files: posix/Modules.cpp and windows/Modules.cpp supply the system's loader (ModuleLoader.h).
// The module table in front of the system's loader (ModuleLoader.h). Modules
// registered here (the built-in "kernel32" entries of the free-space query, a
// test's stand-ins) answer from their records; any other name is the
// system's own module. The test switches reach both kinds: a removed module
// does not load, a removed function is not found. A record's handle is the
// address of the record; records are never freed, so a stale handle is
// recognised instead of dereferenced.
#include <algorithm>
#include <deque>
#include <mutex>
#include <set>

#include "platform/win/DiskSpace.h"
#include "platform/win/ModuleLoader.h"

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
    for (EmulatedModule& m : BuiltInModules()) Register(m.name, std::move(m.exports));
  }

  std::mutex mutex;
  std::deque<Module> modules;
  // The system's modules that a test took away, and their functions.
  std::set<std::string> removedSystemModules;
  std::set<std::pair<std::string, std::string>> removedSystemFunctions;
  // The system's modules that this table loaded and their keys.
  std::vector<std::pair<HMODULE, std::string>> systemModules;

  Module* Find(std::string_view name) {
    const std::string key = ModuleKey(name);
    for (Module& m : modules)
      if (m.key == key) return &m;
    return nullptr;
  }

  bool IsRecord(HMODULE handle) {
    for (Module& m : modules)
      if (&m == handle) return true;
    return false;
  }

  // The record of a loaded module; null with ERROR_INVALID_HANDLE for any
  // other handle.
  Module* Loaded(HMODULE handle) {
    for (Module& m : modules)
      if (&m == handle && m.present && m.references > 0) return &m;
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }

  const std::string* SystemKey(HMODULE handle) {
    for (const auto& [h, key] : systemModules)
      if (h == handle) return &key;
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
  if (Module* m = t.Find(name)) {
    if (!m->present) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    ++m->references;
    return m;
  }
  const std::string key = ModuleKey(name);
  if (t.removedSystemModules.count(key) != 0) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  const HMODULE h = LoadSystemModule(name);
  if (h == nullptr) return nullptr;
  if (t.SystemKey(h) == nullptr) t.systemModules.emplace_back(h, key);
  return h;
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
  Table& t = Modules();
  std::lock_guard lock(t.mutex);
  if (t.IsRecord(module)) {
    Module* m = t.Loaded(module);
    if (m == nullptr) return nullptr;
    if (name == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    for (const ModuleExport& e : m->current)
      if (e.name == name) return e.address;
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  const std::string* key = t.SystemKey(module);
  if (key == nullptr || t.removedSystemModules.count(*key) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (t.removedSystemFunctions.count({*key, name}) != 0) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return SystemProcAddress(module, name);
}

BOOL FreeLibrary(HMODULE module) {
  Table& t = Modules();
  std::lock_guard lock(t.mutex);
  if (t.IsRecord(module)) {
    Module* m = t.Loaded(module);
    if (m == nullptr) return false;
    --m->references;
    return true;
  }
  if (t.SystemKey(module) == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // The system counts the references of its modules itself.
  return FreeSystemModule(module);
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
  } else {
    t.removedSystemModules.insert(ModuleKey(name));
  }
}

void RemoveFunction(std::string_view module, std::string_view function) {
  Table& t = Modules();
  std::lock_guard lock(t.mutex);
  if (Module* m = t.Find(module))
    std::erase_if(m->current, [&](const ModuleExport& e) { return e.name == function; });
  else
    t.removedSystemFunctions.emplace(ModuleKey(module), std::string(function));
}

void RestoreModules() {
  Table& t = Modules();
  std::lock_guard lock(t.mutex);
  for (Module& m : t.modules) {
    m.current = m.registered;
    m.present = true;
  }
  t.removedSystemModules.clear();
  t.removedSystemFunctions.clear();
}

}  // namespace testing
}  // namespace win
