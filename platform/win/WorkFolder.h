// The part of the user's work folder that both systems share (WorkArea.cpp),
// over what each realises on its own (posix/WorkArea.cpp,
// windows/WorkArea.cpp). Paths are in the system's own form.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace win {

#ifdef _WIN32
using SystemPath = std::wstring;
#else
using SystemPath = std::string;
#endif

// True when path is a real folder that only the running user may use; false
// with the last error otherwise.
bool IsOwnWorkFolder(const SystemPath& path);
// What tells a folder from every other while it exists (the device and the
// inode, or the volume and the file index); empty when path is no real
// folder (a link, a file, nothing).
using FolderIdentity = std::pair<unsigned long long, unsigned long long>;
std::optional<FolderIdentity> IdentityOfFolder(const SystemPath& path);
// The same, and the folder is held open for the rest of the process, so that
// its identity is given to no other folder made after it is gone.
std::optional<FolderIdentity> HoldFolder(const SystemPath& path);
// Empties the folder tree at path (subfolders only when recurse) and removes
// the folder itself when removeFolder; false with the last error.
bool RemoveFolderTree(SystemPath path, bool recurse, bool removeFolder);

// The work folder for base: usual when it is the user's own, else a folder
// of this process's own that makeFresh makes (std::nullopt with the last
// error when it cannot), kept for base and removed when the process ends.
// The process knows its folder by identity, not by its permissions: on a file
// system without them (FAT, a share that cannot set the owner) it would fail
// the check the next time and another would be made, never removed.
std::optional<SystemPath> ChooseWorkFolder(const SystemPath& base, const SystemPath& usual,
                                           const std::function<std::optional<SystemPath>()>& makeFresh);

}  // namespace win
