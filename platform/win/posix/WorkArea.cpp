// The running user's own work folder and the removal of folder trees.
//
// Several users share one temporary folder, so what a run creates there goes
// into a folder that only its user may enter, and removal works relative to
// opened folders: a name swapped for a symbolic link is removed, never
// followed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/win/Windows.h"
#include "platform/win/WorkFolder.h"

namespace win {
namespace {

bool Fail(int err) {
  SetLastError(ErrorFromErrno(err));
  return false;
}

// A folder nobody but the running user can plant, swap or read.
bool IsOwnPrivateFolder(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

void RemoveTreeAt(int folder, bool recurse) {
  const int listing = dup(folder);
  if (listing < 0) return;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(listing), closedir);
  if (!dir) {
    close(listing);
    return;
  }
  while (const dirent* e = readdir(dir.get())) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (fstatat(folder, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (!recurse) continue;
      const int sub = openat(folder, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) continue;
      RemoveTreeAt(sub, true);
      close(sub);
      unlinkat(folder, e->d_name, AT_REMOVEDIR);
    } else if (S_ISLNK(st.st_mode) || (st.st_mode & S_IWUSR) != 0) {
      unlinkat(folder, e->d_name, 0);  // a read-only file stays, as Windows keeps it
    }
  }
}

}  // namespace

bool IsOwnWorkFolder(const std::string& native) {
  struct stat st;
  if (lstat(native.c_str(), &st) != 0) return Fail(errno);
  if (!IsOwnPrivateFolder(st)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

std::optional<FolderIdentity> IdentityOfFolder(const std::string& native) {
  struct stat st;
  if (lstat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return FolderIdentity(st.st_dev, st.st_ino);
}

std::optional<FolderIdentity> HoldFolder(const std::string& native) {
  const int folder = open(native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (folder < 0) return std::nullopt;
  if (fstat(folder, &st) != 0) {
    close(folder);
    return std::nullopt;
  }
  return FolderIdentity(st.st_dev, st.st_ino);  // the descriptor stays open
}

bool RemoveFolderTree(std::string native, bool recurse, bool removeFolder) {
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  if (native.empty() || native == "/") {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  const int folder = open(native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return Fail(errno == ELOOP ? ENOTDIR : errno);
  RemoveTreeAt(folder, recurse);
  close(folder);
  // rmdir never follows a link in the last component.
  if (removeFolder && rmdir(native.c_str()) != 0) return Fail(errno == EEXIST ? ENOTEMPTY : errno);
  return true;
}

std::string UserWorkFolderA(const char* base) {
  if (base == nullptr || *base == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return {};
  }
  auto nativeBase = NativePath(base);
  if (!nativeBase) return {};
  std::string folder = *nativeBase;
  if (folder.empty() || folder.back() != '/') folder += '/';
  const std::string usual = folder + "kz-" + std::to_string(geteuid());
  if (mkdir(usual.c_str(), 0700) != 0 && errno != EEXIST) {
    Fail(errno);
    return {};
  }
  const auto chosen = ChooseWorkFolder(folder, usual, [&]() -> std::optional<std::string> {
    std::string pattern = usual + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      Fail(errno);
      return std::nullopt;
    }
    return pattern;
  });
  if (!chosen) return {};
  auto path = WindowsPath(*chosen + "/");
  return path ? *path : std::string();
}

bool DeleteFolderTreeA(const char* path, bool recurse, bool removeFolder) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  auto native = NativePath(path);
  return native && RemoveFolderTree(std::move(*native), recurse, removeFolder);
}

}  // namespace win
