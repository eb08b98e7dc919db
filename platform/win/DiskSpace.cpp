// System files: posix/DiskSpace.cpp and windows/DiskSpace.cpp supply the disk's figures (DiskQuery.h).
// The free-space queries over each system's disk figures (DiskQuery.h).
// GetDiskFreeSpaceA keeps its own process-wide entry, also on Windows, so
// that the free-space safeguard redirects every caller without patching the
// code of kernel32.
#include <limits>
#include <mutex>

#include "platform/win/DiskQuery.h"

namespace win {
namespace {

constexpr DWORD kSectorSize = 512;

std::mutex figuresMutex;
std::optional<testing::DiskFigures> figuresOverride;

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

std::optional<testing::DiskFigures> DiskFiguresOverride() {
  std::lock_guard lock(figuresMutex);
  return figuresOverride;
}

namespace testing {

void SetDiskFigures(std::optional<DiskFigures> figures) {
  std::lock_guard lock(figuresMutex);
  figuresOverride = figures;
}

}  // namespace testing
}  // namespace win
