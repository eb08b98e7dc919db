#include "platform/win/ReplacingFile.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <thread>

#include "platform/win/Windows.h"
#include "tests/support/TestSupport.h"

using kztest::ScratchFolder;

namespace {

// A set makes the comparison independent of the order in which the folder is listed.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// Both kinds of new file: nameless, and named where the file system has no
// nameless files.
class ReplacingFileTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { win::testing::SetAnonymousFiles(GetParam()); }
  void TearDown() override {
    win::testing::SetAnonymousFiles(true);
    // One test injects a write error; left in place, it would reach the writes of the tests that
    // follow.
    win::testing::SetReplacingWriteError(win::ERROR_SUCCESS);
  }
  ScratchFolder dir_;
};

}  // namespace

TEST_P(ReplacingFileTest, CommitReplacesTheTargetAndKeepsItsMode) {
  const std::string target = dir_.Write("OUT.ID", "old");
#ifndef _WIN32
  chmod(target.c_str(), 0640);
#endif
  win::ReplacingFile file;
  ASSERT_TRUE(file.Open(dir_.Win() + "out.id", "XT$"));  // the target found whatever its case
  EXPECT_EQ(file.Nameless(), GetParam());
  const std::set<std::string> whileOpen = Names(dir_.Native());
#ifdef _WIN32
  // Windows' nameless file is a name marked for deletion: it stays in the
  // folder until its handle goes.
  EXPECT_EQ(whileOpen.size(), 2u);
#else
  // A nameless file leaves OUT.ID alone in the listing; a named one adds a second entry.
  EXPECT_EQ(whileOpen.size(), GetParam() ? 1u : 2u);
#endif
  if (!GetParam()) {
    // The named file is locked for its life, so a sweep never takes it for a dead run's.
    const std::string named = *std::find_if(whileOpen.begin(), whileOpen.end(), [](auto& n) { return n != "OUT.ID"; });
    // Searching at position 0 only makes this a test of how the name begins: with the prefix given
    // to Open.
    EXPECT_EQ(named.rfind("XT$", 0), 0u) << named;
#ifdef _WIN32
    const win::HANDLE h = win::CreateFileA((dir_.Win() + named).c_str(), win::GENERIC_READ, win::OPEN_EXISTING);
    ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
    EXPECT_FALSE(win::LockFileEx(h, win::LOCKFILE_EXCLUSIVE_LOCK | win::LOCKFILE_FAIL_IMMEDIATELY));
    EXPECT_EQ(win::GetLastError(), win::ERROR_LOCK_VIOLATION);
    win::CloseHandle(h);
#else
    // flock belongs to the open file, not the process, so a second open conflicts with the
    // writer's lock even here.
    const int fd = open((dir_.Native() + "/" + named).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    close(fd);
#endif
  }
  ASSERT_TRUE(file.Write("new ", 4));
  ASSERT_TRUE(file.Write("text", 4));
  EXPECT_EQ(kztest::ReadFile(target), "old") << "nothing shows before the commit";
  ASSERT_TRUE(file.Commit());
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(kztest::ReadFile(target), "new text");
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // The mask drops the file type bits, which st_mode also holds, and leaves the permissions to
  // compare.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
#endif
  // Opened as "out.id", the target still keeps its spelling on disk, and the new file's own name
  // is gone.
  EXPECT_EQ(Names(dir_.Native()), std::set<std::string>{"OUT.ID"});
}

TEST_P(ReplacingFileTest, AFailedWriteOrNoCommitLeavesTheTargetAsItWas) {
  const std::string target = dir_.Write("OUT.ID", "old");
  {
    // The block ends without a Commit, so the destructor has to clear away the half-written file.
    win::ReplacingFile dropped;
    ASSERT_TRUE(dropped.Open(dir_.Win() + "OUT.ID", "XT$"));
    ASSERT_TRUE(dropped.Write("half", 4));
  }
  EXPECT_EQ(Names(dir_.Native()), std::set<std::string>{"OUT.ID"});

  win::testing::SetReplacingWriteError(win::ERROR_DISK_FULL);
  win::ReplacingFile full;
  // The injected error strikes the write, not the opening.
  ASSERT_TRUE(full.Open(dir_.Win() + "OUT.ID", "XT$"));
  EXPECT_FALSE(full.Write("new", 3));
  EXPECT_EQ(win::GetLastError(), win::ERROR_DISK_FULL);
  full.Discard();
  EXPECT_EQ(kztest::ReadFile(target), "old");
  EXPECT_EQ(Names(dir_.Native()), std::set<std::string>{"OUT.ID"});
}

TEST_P(ReplacingFileTest, ATargetThatCannotBeReplacedIsReported) {
  win::ReplacingFile missing;
  EXPECT_FALSE(missing.Open(dir_.Win() + "missing\\OUT.ID", "XT$"));
  EXPECT_NE(win::GetLastError(), win::ERROR_SUCCESS);

  dir_.MakeDir("folder.id");
  win::ReplacingFile folder;
  // A folder as target is not refused at Open; the refusal comes from Commit, which must also
  // leave no file behind.
  ASSERT_TRUE(folder.Open(dir_.Win() + "folder.id", "XT$"));
  ASSERT_TRUE(folder.Write("x", 1));
  EXPECT_FALSE(folder.Commit());
  EXPECT_TRUE(std::filesystem::is_directory(dir_.Native() + "/folder.id"));
  EXPECT_EQ(Names(dir_.Native()), std::set<std::string>{"folder.id"});
}

// A device or a pipe that a user names as an output is written as it stands,
// never replaced; a regular file and a link are replaced as ever, and a link's
// target is never written.
TEST_P(ReplacingFileTest, ADeviceOrAPipeNamedByTheUserIsWrittenIntoNeverReplaced) {
  using Special = win::ReplacingFile::Special;
  const auto write = [](const std::string& target, Special special, const std::string& text) {
    win::ReplacingFile out;
    if (!out.Open(target, "KZX", special)) return false;
    return out.Write(text.data(), text.size()) && out.Commit();
  };
#ifdef _WIN32
  EXPECT_TRUE(write("NUL", Special::kWrittenInto, "gone"));
  EXPECT_FALSE(std::filesystem::exists("NUL.tmp"));
#else
  const std::string fifo = dir_.Native() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string got;
  std::thread reader([&] { got = kztest::ReadFile(fifo); });
  EXPECT_TRUE(write(fifo, Special::kWrittenInto, "through the pipe"));
  reader.join();
  EXPECT_EQ(got, "through the pipe");
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  if (geteuid() == 0) {  // a device node of its own: /dev/null itself is never put at risk
    const std::string null = dir_.Native() + "/null";
    ASSERT_EQ(mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    EXPECT_TRUE(write(null, Special::kWrittenInto, "gone"));
    ASSERT_EQ(lstat(null.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
  // A link is replaced, its target untouched, whatever the target is.
  const std::string victim = dir_.Write("victim", "keep");
  for (const std::string& target : {victim, fifo}) {
    const std::string link = dir_.Native() + "/link";
    std::filesystem::remove(link);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_TRUE(write(link, Special::kWrittenInto, "new"));
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    EXPECT_EQ(kztest::ReadFile(link), "new");
  }
  EXPECT_EQ(kztest::ReadFile(victim), "keep");
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  // The system's own files: a FIFO in the target's place is replaced.
  EXPECT_TRUE(write(fifo, Special::kReplaced, "file"));
  EXPECT_EQ(kztest::ReadFile(fifo), "file");
#endif
  // A regular file is replaced either way.
  const std::string target = dir_.Write("out.xml", "old");
  EXPECT_TRUE(write(dir_.Win() + "out.xml", Special::kWrittenInto, "new"));
  EXPECT_EQ(kztest::ReadFile(target), "new");
}

INSTANTIATE_TEST_SUITE_P(WinFiles, ReplacingFileTest, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "Nameless" : "Named"; });
