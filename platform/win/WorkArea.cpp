// System files: posix/WorkArea.cpp and windows/WorkArea.cpp supply the private folder and its removal (WorkFolder.h).
// The choice of the user's work folder. Several users may share the base
// folder, so a name that someone else holds is not used: the run takes a
// folder of its own instead, so that a planted name neither blocks nor steers
// it.
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/win/WorkFolder.h"

namespace win {
namespace {

// Fallback folders made because the usual name was taken, by base; removed
// when the process ends.
std::mutex fallbackMutex;
std::map<SystemPath, SystemPath>& Fallbacks() {
  static auto* fallbacks = new std::map<SystemPath, SystemPath>();  // outlives every static destructor
  return *fallbacks;
}

void RemoveFallbacks() {
  std::lock_guard<std::mutex> lock(fallbackMutex);
  for (const auto& [base, folder] : Fallbacks()) RemoveFolderTree(folder, true, true);
  Fallbacks().clear();
}

}  // namespace

std::optional<SystemPath> ChooseWorkFolder(const SystemPath& base, const SystemPath& usual,
                                           const std::function<std::optional<SystemPath>()>& makeFresh) {
  if (IsOwnWorkFolder(usual)) return usual;
  std::lock_guard<std::mutex> lock(fallbackMutex);
  auto& fallbacks = Fallbacks();
  auto it = fallbacks.find(base);
  if (it == fallbacks.end() || !IsOwnWorkFolder(it->second)) {
    auto fresh = makeFresh();
    if (!fresh) return std::nullopt;
    static const bool removedAtExit = std::atexit(RemoveFallbacks) == 0;
    (void)removedAtExit;
    it = fallbacks.insert_or_assign(base, std::move(*fresh)).first;
  }
  return it->second;
}

}  // namespace win
