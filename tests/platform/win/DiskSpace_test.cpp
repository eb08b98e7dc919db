/*
 * Checks the two free-space queries, the older one with 32-bit cluster counts and the extended one
 * with 64-bit byte counts. Most tests set made-up disk figures through a testing hook, run both
 * queries on a scratch folder and compare whole structs. One test leaves the real disk in place
 * and checks only how the two answers relate. The hook and the replaceable entry outlive a test,
 * so both have to be put back.
 */
#include "platform/win/DiskSpace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "tests/support/TestSupport.h"

using kztest::ScratchFolder;
using win::testing::DiskFigures;

namespace {

constexpr std::uint64_t kGiB = 1ull << 30;
constexpr std::uint64_t kTiB = 1ull << 40;
constexpr win::DWORD kMax = std::numeric_limits<win::DWORD>::max();
// Fills the outputs before a call, so a failed query that writes to one of them shows up in the
// comparison.
constexpr win::DWORD kUntouched = 0xDEADBEEF;

struct Figures32 {
  win::DWORD sectorsPerCluster = kUntouched, bytesPerSector = kUntouched, freeClusters = kUntouched,
             totalClusters = kUntouched;
  bool operator==(const Figures32&) const = default;
};

struct Figures64 {
  win::ULONGLONG freeToCaller = kUntouched, total = kUntouched, totalFree = kUntouched;
  bool operator==(const Figures64&) const = default;
};

class WinDiskSpace : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so set figures do not reach the next test.
  void TearDown() override { win::testing::SetDiskFigures(std::nullopt); }

  static win::BOOL Query(const std::string& root, Figures32& f) {
    return win::GetDiskFreeSpaceA(root.c_str(), &f.sectorsPerCluster, &f.bytesPerSector, &f.freeClusters,
                                  &f.totalClusters);
  }
  static win::BOOL QueryEx(const std::string& root, Figures64& f) {
    return win::GetDiskFreeSpaceExA(root.c_str(), &f.freeToCaller, &f.total, &f.totalFree);
  }

  ScratchFolder dir_;
};

// Stands in for the older query. Four sevens cannot be mistaken for the figures set in the test
// that installs it.
win::BOOL Fake(const char*, win::DWORD* a, win::DWORD* b, win::DWORD* c, win::DWORD* d) {
  *a = *b = *c = *d = 7;
  return true;
}

}  // namespace

TEST_F(WinDiskSpace, GivesNTsThirtyTwoBitFiguresCappedPerCount) {
  struct Case {
    const char* what;
    DiskFigures disk;
    Figures32 expected;
  } cases[] = {
      {"10 GiB free of 20", {10 * kGiB, 20 * kGiB, 11 * kGiB, 4096}, {8, 512, 2621440, 5242880}},
      {"1 GiB free of 1.5", {kGiB, kGiB + kGiB / 2, kGiB, 4096}, {8, 512, 262144, 393216}},
      // Over 16 TiB the cluster counts no longer fit 32 bits.
      {"17 TiB free of 20", {17 * kTiB, 20 * kTiB, 17 * kTiB, 4096}, {8, 512, kMax, kMax}},
      {"odd cluster size", {1000000, 2000000, 1000000, 1000}, {1, 1000, 1000, 2000}},
      {"64 KiB clusters", {kGiB, 2 * kGiB, kGiB, 65536}, {128, 512, 16384, 32768}},
  };
  // Free clusters come from the space free to the caller: 10 GiB / 4096 = 2621440, where the 11
  // GiB free in total would give 2883584. A cluster is split into 512-byte sectors, so 65536 gives
  // 128 of them; 1000 is no multiple of 512 and becomes one sector of 1000 bytes. 17 TiB / 4096 =
  // 4563402752 exceeds 32 bits and is capped.
  for (const Case& c : cases) {
    win::testing::SetDiskFigures(c.disk);
    Figures32 got;
    EXPECT_TRUE(Query(dir_.Win(), got)) << c.what;
    EXPECT_EQ(got, c.expected) << c.what;
    Figures64 ex;
    EXPECT_TRUE(QueryEx(dir_.Win(), ex)) << c.what;
    EXPECT_EQ(ex, (Figures64{c.disk.freeToCaller, c.disk.total, c.disk.totalFree})) << c.what;
  }
}

TEST_F(WinDiskSpace, AMissingRootOrAFileFailsAndWritesNothing) {
  dir_.Write("file.txt");
  struct Case {
    std::string root;
    win::DWORD error;
  } cases[] = {
      {dir_.Win() + "missing\\", win::ERROR_PATH_NOT_FOUND},
      {dir_.Win() + "missing\\deeper", win::ERROR_PATH_NOT_FOUND},
      {dir_.Win() + "file.txt\\", win::ERROR_DIRECTORY},
  };
  // The second round repeats the cases with figures set, so a lookup of the root must still come
  // before they are used.
  for (bool faked : {false, true}) {
    // Set figures replace a disk's figures, never its absence.
    if (faked) win::testing::SetDiskFigures(DiskFigures{10 * kGiB, 20 * kGiB, 10 * kGiB});
    for (const Case& c : cases) {
      Figures32 f;
      win::SetLastError(0);
      EXPECT_FALSE(Query(c.root, f)) << c.root;
      EXPECT_EQ(win::GetLastError(), c.error) << c.root;
      // A default Figures32 holds the fill value in each field, so equality means nothing was
      // written.
      EXPECT_EQ(f, Figures32{}) << c.root;
      Figures64 ex;
      win::SetLastError(0);
      EXPECT_FALSE(QueryEx(c.root, ex)) << c.root;
      EXPECT_EQ(win::GetLastError(), c.error) << c.root;
      EXPECT_EQ(ex, Figures64{}) << c.root;
    }
  }
}

TEST_F(WinDiskSpace, RealDiskFiguresAgreeBetweenTheTwoQueries) {
  dir_.MakeDir("Data");
  const std::string root = dir_.Win() + "DATA\\";  // resolved without regard to case
  Figures32 f;
  Figures64 ex;
  ASSERT_TRUE(Query(root, f));
  ASSERT_TRUE(QueryEx(root, ex));
  // Widened before multiplying, so the product is formed in 64 bits.
  const std::uint64_t cluster = std::uint64_t{f.sectorsPerCluster} * f.bytesPerSector;
  ASSERT_GT(cluster, 0u);
  EXPECT_GT(ex.total, 0u);
  EXPECT_LE(ex.freeToCaller, ex.totalFree);
  EXPECT_LE(ex.totalFree, ex.total);
  // At or above the cap the 32-bit count no longer tells the disk's size, so the exact comparison
  // holds only below it.
  if (ex.total / cluster < kMax) {
    EXPECT_EQ(std::uint64_t{f.totalClusters} * cluster, ex.total);
  }
  EXPECT_TRUE(win::GetDiskFreeSpaceExA(nullptr, nullptr, nullptr, nullptr));  // the current folder; outputs optional
}

TEST_F(WinDiskSpace, TheEntryAnswersEveryCallerButNeverTheExtendedQuery) {
  win::testing::SetDiskFigures(DiskFigures{kGiB, 2 * kGiB, kGiB});
  win::ProcEntry& entry = win::GetDiskFreeSpaceAEntry();
  // Swaps the function behind the entry and keeps the old one for the restore below.
  const win::FARPROC original = entry.exchange(reinterpret_cast<win::FARPROC>(&Fake));

  const win::HMODULE k = win::LoadLibraryA("kernel32");
  const auto viaTable = reinterpret_cast<win::GetDiskFreeSpaceAProc>(win::GetProcAddress(k, "GetDiskFreeSpaceA"));
  ASSERT_NE(viaTable, nullptr);
  Figures32 direct, loaded;
  EXPECT_TRUE(Query(dir_.Win(), direct));
  EXPECT_TRUE(viaTable(dir_.Win().c_str(), &loaded.sectorsPerCluster, &loaded.bytesPerSector, &loaded.freeClusters,
                       &loaded.totalClusters));
  // Both the direct call and the pointer from GetProcAddress reach the replacement, so a swap made
  // after a caller fetched its pointer or before gives the same answer here.
  EXPECT_EQ(direct, (Figures32{7, 7, 7, 7}));
  EXPECT_EQ(loaded, (Figures32{7, 7, 7, 7}));
  Figures64 ex;
  EXPECT_TRUE(QueryEx(dir_.Win(), ex));
  // The extended query still gives the set figures, so it does not pass through the entry.
  EXPECT_EQ(ex, (Figures64{kGiB, 2 * kGiB, kGiB}));

  // Without this, later callers in the process would go on getting sevens.
  entry.store(original);
  EXPECT_TRUE(Query(dir_.Win(), direct));
  // The figures were set without a cluster size, and the default works out at 8 * 512 = 4096
  // bytes: 1 GiB / 4096 = 262144.
  EXPECT_EQ(direct, (Figures32{8, 512, 262144, 524288}));
  win::FreeLibrary(k);
}
