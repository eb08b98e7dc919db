// Free disk space from statvfs. A statvfs "fragment" is the disk's
// allocation unit, which Windows calls a cluster.
#include "platform/win/DiskQuery.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>

namespace win {

std::optional<testing::DiskFigures> QueryDisk(const char* root) {
  std::optional<std::string> native = root == nullptr ? std::string(".") : NativePath(root);
  if (!native) return std::nullopt;
  // "folder\" names the folder itself, also when it turns out to be a file.
  while (native->size() > 1 && native->back() == '/') native->pop_back();
  struct stat st;
  if (stat(native->c_str(), &st) != 0) {
    SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno));
    return std::nullopt;
  }
  if (!S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return std::nullopt;
  }
  if (auto figures = DiskFiguresOverride()) return figures;
  struct statvfs vfs;
  if (statvfs(native->c_str(), &vfs) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return std::nullopt;
  }
  const ULONGLONG unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  testing::DiskFigures figures;
  figures.freeToCaller = vfs.f_bavail * unit;
  figures.total = vfs.f_blocks * unit;
  figures.totalFree = vfs.f_bfree * unit;
  figures.clusterSize = static_cast<DWORD>(unit);
  return figures;
}

}  // namespace win
