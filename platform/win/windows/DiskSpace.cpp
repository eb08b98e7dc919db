// Free disk space from the system's volume figures.
#include "platform/win/DiskQuery.h"
#include "platform/win/windows/Native.h"

namespace win {

std::optional<testing::DiskFigures> QueryDisk(const char* root) {
  std::optional<std::wstring> path = root == nullptr ? std::wstring(L".") : native::WidePath(root);
  if (!path) return std::nullopt;
  // "folder\" names the folder itself, also when it turns out to be a file;
  // a drive's root keeps its separator.
  while (path->size() > 1 && path->back() == L'\\' && !(path->size() == 3 && (*path)[1] == L':')) path->pop_back();
  const ::DWORD attributes = ::GetFileAttributesW(path->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const ::DWORD err = ::GetLastError();
    ::SetLastError(err == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : err);
    return std::nullopt;
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    ::SetLastError(ERROR_DIRECTORY);
    return std::nullopt;
  }
  if (auto figures = DiskFiguresOverride()) return figures;
  if (path->back() != L'\\') *path += L'\\';
  ::ULARGE_INTEGER freeToCaller, total, totalFree;
  if (!::GetDiskFreeSpaceExW(path->c_str(), &freeToCaller, &total, &totalFree)) return std::nullopt;
  testing::DiskFigures figures;
  figures.freeToCaller = freeToCaller.QuadPart;
  figures.total = total.QuadPart;
  figures.totalFree = totalFree.QuadPart;
  // The cluster size is a figure of the volume, asked of its root.
  wchar_t volume[MAX_PATH + 1];
  ::DWORD sectors = 0, bytes = 0, freeClusters = 0, clusters = 0;
  if (::GetVolumePathNameW(path->c_str(), volume, MAX_PATH + 1) &&
      ::GetDiskFreeSpaceW(volume, &sectors, &bytes, &freeClusters, &clusters) && sectors != 0 && bytes != 0)
    figures.clusterSize = sectors * bytes;
  return figures;
}

}  // namespace win
