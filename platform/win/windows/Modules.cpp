// The module table in front of the system's loader. Modules registered here
// (the built-in "kernel32" entries of the free-space query, a test's
// stand-ins) answer from their records; any other name is the system's own
// module, loaded with LoadLibraryW. The test switches reach both kinds: a
// removed module does not load, a removed function is not found.
#include <algorithm>
#include <deque>
#include <mutex>
#include <set>

#include "platform/win/DiskSpace.h"
#include "platform/win/DpiModules.h"
#include "platform/win/Modules.h"
#include "platform/win/windows/Native.h"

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
    // The display is still the simulated one on Windows: its modules answer
    // in front of the system's, registered here as on Linux.
    for (EmulatedModule& m : DpiModules()) Register(m.name, std::move(m.exports));
  }

  std::mutex mutex;
  std::deque<Module> modules;
  // The system's modules that a test took away, and their functions.
  std::set<std::string> removedSystemModules;
  std::set<std::pair<std::string, std::string>> removedSystemFunctions;
  // The system's modules that this table loaded and their keys.
  std::vector<std::pair<::HMODULE, std::string>> systemModules;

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

  // A handle of a loaded module, else null.
  Module* Loaded(HMODULE handle) {
    for (Module& m : modules)
      if (&m == handle) return m.present && m.references > 0 ? &m : nullptr;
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
  auto wide = native::Wide(name);
  if (!wide) return nullptr;
  // Only from the system folder: a module of the same name beside the
  // executable or in the current folder is never picked up.
  const ::HMODULE h = ::LoadLibraryExW(wide->c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (h == nullptr) return nullptr;
  if (t.SystemKey(h) == nullptr) t.systemModules.emplace_back(h, key);
  return h;
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
  Table& t = Modules();
  std::lock_guard lock(t.mutex);
  if (t.IsRecord(module)) {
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
  return reinterpret_cast<FARPROC>(::GetProcAddress(static_cast<::HMODULE>(module), name));
}

BOOL FreeLibrary(HMODULE module) {
  Table& t = Modules();
  std::lock_guard lock(t.mutex);
  if (t.IsRecord(module)) {
    Module* m = t.Loaded(module);
    if (m == nullptr) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    --m->references;
    return true;
  }
  if (t.SystemKey(module) == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // The system counts the references of its modules itself.
  return ::FreeLibrary(static_cast<::HMODULE>(module)) != 0;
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
