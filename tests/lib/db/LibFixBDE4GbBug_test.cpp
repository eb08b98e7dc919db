/*
 * Checks that GetDiskFreeSpaceA, once redirected to FreeSpaceReplacement, reports free space that
 * 32-bit arithmetic can hold, and that the redirection can be undone. Each test sets emulated disk
 * figures, installs the fix through TFreeSpaceFixGuard or redirects the entry by hand, calls the
 * function and compares its four outputs as one Figures value. The entry behind
 * GetDiskFreeSpaceAEntry is shared by all the tests, so whatever a test redirects must be put back
 * before the next one runs.
 */
#include "lib/db/LibFixBDE4GbBug.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "tests/support/TestSupport.h"

using kztest::ScratchFolder;
using win::testing::DiskFigures;

namespace {

constexpr std::uint64_t kGiB = 1ull << 30;
constexpr win::DWORD kMax = std::numeric_limits<win::DWORD>::max();
// A fill value that tells an output never written from one written as zero.
constexpr win::DWORD kUntouched = 0xDEADBEEF;

struct Figures {
  win::DWORD sectorsPerCluster = kUntouched, bytesPerSector = kUntouched, freeClusters = kUntouched,
             totalClusters = kUntouched;
  bool operator==(const Figures&) const = default;
  // What the engine computes: the free bytes in 32-bit arithmetic.
  win::DWORD FreeBytes32() const { return sectorsPerCluster * bytesPerSector * freeClusters; }
};

win::FARPROC KernelEntry() {
  const win::HMODULE k = win::LoadLibraryA("kernel32");
  // The address outlives the reference taken for it: the load is given back before returning, so
  // this helper leaves the module's count as it found it.
  const win::FARPROC proc = win::GetProcAddress(k, "GetDiskFreeSpaceA");
  win::FreeLibrary(k);
  return proc;
}

win::FARPROC EntryCode() { return win::GetDiskFreeSpaceAEntry().load(); }

class LibFixBDE4GbBug : public ::testing::Test {
 protected:
  void TearDown() override {
    // Harmless after a guard has already removed the fix, and needed if a test ends with it still
    // installed.
    RemoveFreeSpaceFix();
    win::testing::SetDiskFigures(std::nullopt);
    win::testing::RestoreModules();
  }

  ScratchFolder dir_;
};

}  // namespace

TEST_F(LibFixBDE4GbBug, ReportsFreeBytesCappedJustBelowFourGiB) {
  // With one sector per cluster and one byte per sector, the cluster count is the byte count. 1
  // GiB passes unchanged, 4294967295 is the last value that fits, and one byte more is capped to
  // it.
  struct Case {
    std::uint64_t freeToCaller;
    win::DWORD freeClusters;
  } cases[] = {
      {10 * kGiB, kMax}, {kGiB, 1073741824}, {kMax, kMax}, {std::uint64_t{kMax} + 1, kMax}, {0, 0},
  };
  TFreeSpaceFixGuard fix;
  for (const Case& c : cases) {
    // The third figure is 1 GiB above the first, so a result taken from the wrong one shows: the 1
    // GiB case would give 2147483648.
    win::testing::SetDiskFigures(DiskFigures{c.freeToCaller, 40 * kGiB, c.freeToCaller + kGiB});
    Figures f;
    ASSERT_TRUE(win::GetDiskFreeSpaceA(dir_.Win().c_str(), &f.sectorsPerCluster, &f.bytesPerSector, &f.freeClusters,
                                       &f.totalClusters));
    EXPECT_EQ(f, (Figures{1, 1, c.freeClusters, kMax})) << c.freeToCaller;
    // Every caller, also one that loaded the function itself, sees the same.
    Figures loaded;
    const auto proc = reinterpret_cast<win::GetDiskFreeSpaceAProc>(KernelEntry());
    ASSERT_TRUE(proc(dir_.Win().c_str(), &loaded.sectorsPerCluster, &loaded.bytesPerSector, &loaded.freeClusters,
                     &loaded.totalClusters));
    EXPECT_EQ(loaded, f);
  }
}

TEST_F(LibFixBDE4GbBug, EightGiBFreeNoLongerReadsAsAFullDisk) {
  // Clusters of 4096 bytes are 8 sectors of 512, so 8 GiB make 2097152 clusters.
  win::testing::SetDiskFigures(DiskFigures{8 * kGiB, 100 * kGiB, 8 * kGiB, 4096});
  Figures before;
  ASSERT_TRUE(win::GetDiskFreeSpaceA(dir_.Win().c_str(), &before.sectorsPerCluster, &before.bytesPerSector,
                                     &before.freeClusters, &before.totalClusters));
  EXPECT_EQ(before.FreeBytes32(), 0u);  // 8 x 512 x 2097152 wraps in 32 bits

  TFreeSpaceFixGuard fix;
  Figures after;
  ASSERT_TRUE(win::GetDiskFreeSpaceA(dir_.Win().c_str(), &after.sectorsPerCluster, &after.bytesPerSector,
                                     &after.freeClusters, &after.totalClusters));
  // 1 x 1 x 4294967295 does not wrap, so the engine's own multiplication now gives the cap.
  EXPECT_EQ(after.FreeBytes32(), kMax);
}

TEST_F(LibFixBDE4GbBug, AMissingRootFailsAsTheExtendedQueryDoes) {
  win::testing::SetDiskFigures(DiskFigures{10 * kGiB, 20 * kGiB, 10 * kGiB});
  const std::string missing = dir_.Win() + "nowhere\\";
  Figures f;
  // Cleared first, so that an error left by an earlier call cannot satisfy the check below.
  win::SetLastError(0);
  EXPECT_EQ(
      FreeSpaceReplacement(missing.c_str(), &f.sectorsPerCluster, &f.bytesPerSector, &f.freeClusters, &f.totalClusters),
      0);
  EXPECT_EQ(win::GetLastError(), win::ERROR_PATH_NOT_FOUND);
  // On failure none of the four outputs is written; the caller's variables keep their fill.
  EXPECT_EQ(f, Figures{});

  TFreeSpaceFixGuard fix;
  EXPECT_FALSE(win::GetDiskFreeSpaceA(missing.c_str(), &f.sectorsPerCluster, &f.bytesPerSector, &f.freeClusters,
                                      &f.totalClusters));
  EXPECT_EQ(f, Figures{});
}

TEST_F(LibFixBDE4GbBug, RemovalPutsTheOriginalBackAndReleasesKernel32) {
  win::testing::SetDiskFigures(DiskFigures{10 * kGiB, 20 * kGiB, 10 * kGiB, 4096});
  const win::FARPROC original = EntryCode();
  {
    TFreeSpaceFixGuard fix;
    EXPECT_EQ(EntryCode(), reinterpret_cast<win::FARPROC>(&FreeSpaceReplacement));
    // If it did, the removal at the end of this scope would put the replacement back and the next
    // check would fail.
    InstallFreeSpaceFix();  // a second installation must not save the replacement as the original
  }
  EXPECT_EQ(EntryCode(), original);
  Figures f;
  ASSERT_TRUE(win::GetDiskFreeSpaceA(dir_.Win().c_str(), &f.sectorsPerCluster, &f.bytesPerSector, &f.freeClusters,
                                     &f.totalClusters));
  // The real geometry again: 10 GiB / 4096 = 2621440 free clusters and 20 GiB / 4096 = 5242880 in
  // total.
  EXPECT_EQ(f, (Figures{8, 512, 2621440, 5242880}));
  RemoveFreeSpaceFix();  // a second removal changes nothing
  EXPECT_EQ(EntryCode(), original);

  // The fix let go of its reference: one load now means one release.
  const win::HMODULE k = win::LoadLibraryA("kernel32");
  EXPECT_TRUE(win::FreeLibrary(k));
  // Fails only when no other reference is left; one kept by either installation would let this
  // second release succeed.
  EXPECT_FALSE(win::FreeLibrary(k));
}

TEST_F(LibFixBDE4GbBug, WithoutTheSystemFunctionNothingIsRedirected) {
  const win::FARPROC original = EntryCode();
  win::testing::SetDiskFigures(DiskFigures{10 * kGiB, 20 * kGiB, 10 * kGiB, 4096});
  // The first round lacks just the function, the second the whole module; the guard must construct
  // without an exception in both.
  for (bool moduleGone : {false, true}) {
    if (moduleGone)
      win::testing::RemoveModule("kernel32");
    else
      win::testing::RemoveFunction("kernel32", "GetDiskFreeSpaceA");
    TFreeSpaceFixGuard fix;
    EXPECT_EQ(EntryCode(), original);
    Figures f;
    ASSERT_TRUE(win::GetDiskFreeSpaceA(dir_.Win().c_str(), &f.sectorsPerCluster, &f.bytesPerSector, &f.freeClusters,
                                       &f.totalClusters));
    // 8 shows that the original answered, since the replacement reports 1.
    EXPECT_EQ(f.sectorsPerCluster, 8u);
    win::testing::RestoreModules();
  }
}

// Uses no fixture, so the test itself has to restore the entry that it redirects.
TEST(LibFixBDE4GbBugEntry, RedirectAndRestoreWorkOnTheEntryBehindTheAddress) {
  const win::FARPROC original = EntryCode();
  const auto replacement = reinterpret_cast<win::FARPROC>(&FreeSpaceReplacement);
  const TSavedEntry saved = RedirectEntry(KernelEntry(), replacement);
  EXPECT_EQ(saved.Entry, &win::GetDiskFreeSpaceAEntry());
  EXPECT_EQ(saved.Code, original);
  EXPECT_EQ(EntryCode(), replacement);
  RestoreEntry(saved);
  EXPECT_EQ(EntryCode(), original);

  // An address with no entry behind it is left alone.
  const TSavedEntry none = RedirectEntry(reinterpret_cast<win::FARPROC>(&win::GetDiskFreeSpaceExA), replacement);
  // The null Entry marks that nothing was saved, and RestoreEntry then does nothing.
  EXPECT_EQ(none.Entry, nullptr);
  RestoreEntry(none);
  EXPECT_EQ(EntryCode(), original);
}
