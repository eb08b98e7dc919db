// System files: posix/WorkArea.cpp and windows/WorkArea.cpp supply the private folder and its removal (WorkFolder.h).
// The choice of the user's work folder. Several users may share the base
// folder, so a name that someone else holds is not used: the run takes a
// folder of its own instead, so that a planted name neither blocks nor steers
// it.
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>

#include "platform/win/WorkFolder.h"

namespace win {
namespace {

// Fallback folders made because the usual name was taken, by base; removed
// when the process ends. A folder replaced meanwhile by another is no longer
// the process's own: a new one serves, and the old one is removed at the end
// only if it is still the one made.
struct Fallback {
  SystemPath folder;
  FolderIdentity identity;
};
std::mutex fallbackMutex;
std::multimap<SystemPath, Fallback>& Fallbacks() {
  static auto* fallbacks = new std::multimap<SystemPath, Fallback>();  // outlives every static destructor
  return *fallbacks;
}

void RemoveFallbacks() {
  std::lock_guard<std::mutex> lock(fallbackMutex);
  for (const auto& [base, made] : Fallbacks())
    if (IdentityOfFolder(made.folder) == made.identity) RemoveFolderTree(made.folder, true, true);
  Fallbacks().clear();
}

}  // namespace

std::optional<SystemPath> ChooseWorkFolder(const SystemPath& base, const SystemPath& usual,
                                           const std::function<std::optional<SystemPath>()>& makeFresh) {
  if (IsOwnWorkFolder(usual)) return usual;
  std::lock_guard<std::mutex> lock(fallbackMutex);
  auto& fallbacks = Fallbacks();
  // The latest one made for base comes last among its equals.
  const auto range = fallbacks.equal_range(base);
  if (range.first != range.second) {
    const Fallback& made = std::prev(range.second)->second;
    if (IdentityOfFolder(made.folder) == made.identity) return made.folder;
  }
  auto fresh = makeFresh();
  if (!fresh) return std::nullopt;
  const auto identity = HoldFolder(*fresh);
  if (!identity) {
    RemoveFolderTree(*fresh, true, true);
    return std::nullopt;
  }
  static const bool removedAtExit = std::atexit(RemoveFallbacks) == 0;
  (void)removedAtExit;
  return fallbacks.emplace(base, Fallback{std::move(*fresh), *identity})->second.folder;
}

}  // namespace win
