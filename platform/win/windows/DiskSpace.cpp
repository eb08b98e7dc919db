// Free disk space from the system's volume figures. GetDiskFreeSpaceA keeps
// its own process-wide entry, so that the free-space safeguard redirects
// every caller without patching the code of kernel32.
#include <limits>
#include <mutex>

#include "platform/win/DiskSpace.h"
#include "platform/win/windows/Native.h"

namespace win {
namespace {

constexpr DWORD kSectorSize = 512;

std::mutex figuresMutex;
std::optional<testing::DiskFigures> figuresOverride;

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
  {
    std::lock_guard lock(figuresMutex);
    if (figuresOverride) return figuresOverride;
  }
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

DWORD Capped(ULONGLONG value) {
  return value > std::numeric_limits<DWORD>::max() ? std::numeric_limits<DWORD>::max() : static_cast<DWORD>(value);
}

BOOL RealGetDiskFreeSpaceA(const char* root, DWORD* sectorsPerCluster, DWORD* bytesPerSector, DWORD* freeClusters,
                           DWORD* totalClusters) {
  const auto figures = QueryDisk(root);
  if (!figures) return false;
  const DWORD cluster = figures->clusterSize != 0 ? figures->clusterSize : kSectorSize;
  // A cluster that is not a whole number of 512-byte sectors is reported as
  // one sector of its own size, so that the product stays the cluster size.
  const bool wholeSectors = cluster % kSectorSize == 0;
  if (sectorsPerCluster) *sectorsPerCluster = wholeSectors ? cluster / kSectorSize : 1;
  if (bytesPerSector) *bytesPerSector = wholeSectors ? kSectorSize : cluster;
  if (freeClusters) *freeClusters = Capped(figures->freeToCaller / cluster);
  if (totalClusters) *totalClusters = Capped(figures->total / cluster);
  return true;
}

}  // namespace

ProcEntry& GetDiskFreeSpaceAEntry() {
  static ProcEntry entry{reinterpret_cast<FARPROC>(&RealGetDiskFreeSpaceA)};
  return entry;
}

BOOL GetDiskFreeSpaceA(const char* root, DWORD* sectorsPerCluster, DWORD* bytesPerSector, DWORD* freeClusters,
                       DWORD* totalClusters) {
  const auto code = reinterpret_cast<GetDiskFreeSpaceAProc>(GetDiskFreeSpaceAEntry().load(std::memory_order_acquire));
  return code(root, sectorsPerCluster, bytesPerSector, freeClusters, totalClusters);
}

BOOL GetDiskFreeSpaceExA(const char* root, ULONGLONG* freeToCaller, ULONGLONG* total, ULONGLONG* totalFree) {
  const auto figures = QueryDisk(root);
  if (!figures) return false;
  if (freeToCaller) *freeToCaller = figures->freeToCaller;
  if (total) *total = figures->total;
  if (totalFree) *totalFree = figures->totalFree;
  return true;
}

namespace testing {

void SetDiskFigures(std::optional<DiskFigures> figures) {
  std::lock_guard lock(figuresMutex);
  figuresOverride = figures;
}

}  // namespace testing
}  // namespace win
