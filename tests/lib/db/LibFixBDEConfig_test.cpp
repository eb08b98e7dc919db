/*
 * Runs FixBDEConfig, GetCfgValue and SetCfgValue on a bde.cfg in a scratch folder and compares the
 * file's whole text afterwards. The fixture names that file in KZ_BDE_CONFIG, which has to be set
 * before the code under test looks for its configuration. FixBDEConfig is called with no engine
 * started, while the two value functions work only between DbiInit and DbiExit. Where nothing may
 * change, the tests also look at the file's identity and at the number of entries in the folder,
 * which would show a rewrite or a leftover file.
 */
#include "lib/db/LibFixBDEConfig.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/bde/EngineConfig.h"
#include "platform/win/Windows.h"
#include "tests/support/TestSupport.h"

using kztest::ScratchFolder;
using namespace std::string_literals;

namespace {

// The two settings differ on purpose in the spacing around "=" and in their line ends, so a
// rewrite that normalised either would fail the text comparison.
std::string Config(const std::string& location, const std::string& size) {
  const std::string head = "; written by the installer\n[\\System\\INIT]\nLANGDRIVER = DBWINJP0\n";
  const std::string tail = "\n[\\Databases\\KZDATA]\nPATH = /srv/kz/data\n";
  return head + "SHAREDMEMLOCATION = " + location + "\nSHAREDMEMSIZE=" + size + "\r\n" + tail;
}

class LibFixBDEConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.Native() + "/bde.cfg";
    env_.emplace("KZ_BDE_CONFIG", file_);
  }
  void TearDown() override {
    env_.reset();
    // Takes back the short wait of the locked case, so that it does not carry over to later tests.
    bde::testing::SetLockWait(-1);
  }

  std::string Read() const { return kztest::ReadFile(file_); }
  // The file's identity, which a rename of a new file over it changes.
  std::uint64_t FileId() const {
    const win::HANDLE h = win::CreateFileA((dir_.Win() + "bde.cfg").c_str(), win::GENERIC_READ, win::OPEN_EXISTING);
    win::BY_HANDLE_FILE_INFORMATION info;
    const bool ok = h != win::INVALID_HANDLE_VALUE && win::GetFileInformationByHandle(h, &info);
    if (h != win::INVALID_HANDLE_VALUE) win::CloseHandle(h);
    // Joins the two 32-bit halves: high 1 and low 2 give 4294967298. Zero means that the file
    // could not be opened or queried, so a caller must rule it out before comparing; two failures
    // would look like the same file.
    return ok ? (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow : 0;
  }
  std::size_t Entries() const {
    // The default-constructed iterator is the end, so the distance is the number of entries, with
    // any lock or temporary file counted.
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir_.Native()), {}));
  }

  ScratchFolder dir_;
  std::string file_;
  std::optional<kztest::ScopedEnv> env_;
};

}  // namespace

TEST_F(LibFixBDEConfig, SetsWhatIsEmptyOrTheOldSizeAndRespectsEveryOtherValue) {
  // An empty location and an empty or "2048" size are replaced, each on its own. "20480" only
  // begins with the old size and stays, although the location beside it is filled in.
  struct Case {
    std::string location, size, wantLocation, wantSize;
  } cases[] = {
      // clang-format off
      {"",     "",      "7BDE", "8192"},
      {"",     "2048",  "7BDE", "8192"},
      {"ABCD", "4096",  "ABCD", "4096"},
      {"7BDE", "8192",  "7BDE", "8192"},
      {"1000", "02048", "1000", "02048"},  // the size compares as exact text
      {"",     "20480", "7BDE", "20480"},
      // clang-format on
  };
  for (const Case& c : cases) {
    dir_.Write("bde.cfg", Config(c.location, c.size));
    FixBDEConfig();
    // Only the two values change; comments, spacing and line ends stay.
    EXPECT_EQ(Read(), Config(c.wantLocation, c.wantSize)) << c.location << "/" << c.size;
  }
}

TEST_F(LibFixBDEConfig, AddsNoSettingAndNoNodeThatIsNotThere) {
  const std::string noSize = "[\\System\\INIT]\nSHAREDMEMLOCATION=\n";
  dir_.Write("bde.cfg", noSize);
  FixBDEConfig();
  EXPECT_EQ(Read(), "[\\System\\INIT]\nSHAREDMEMLOCATION=7BDE\n");

  // The old size stands here under \System, not under \System\INIT, so it is not the setting to
  // change.
  const std::string noInit = "[\\System]\nSHAREDMEMSIZE=2048\n[\\Databases\\A]\nPATH=/a\n";
  dir_.Write("bde.cfg", noInit);
  FixBDEConfig();
  EXPECT_EQ(Read(), noInit);
}

TEST_F(LibFixBDEConfig, WritesNothingWhenNothingChanges) {
  dir_.Write("bde.cfg", Config("7BDE", "8192"));
  const std::uint64_t before = FileId();
  ASSERT_NE(before, 0u);
  FixBDEConfig();
  EXPECT_EQ(FileId(), before);  // a rewrite would have renamed a new file over it
  // Only bde.cfg itself: no lock file and no temporary file stays behind.
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(LibFixBDEConfig, MissingDamagedOrLockedConfigurationsStayAsTheyAre) {
  FixBDEConfig();
  EXPECT_EQ(Entries(), 0u) << "no file is created for a missing configuration";

  // The first five texts hold an empty location or the old size that would otherwise be replaced,
  // so their unchanged text shows that a damaged file is refused as a whole. The repeated node
  // differs in case only and still counts as the same node. The last text needs the s suffix, as a
  // plain literal would end at its zero byte.
  const std::string damaged[] = {
      "SHAREDMEMSIZE=2048\n[\\System\\INIT]\nSHAREDMEMLOCATION=\n",                // a setting before any node
      "[\\System\\INIT]\nSHAREDMEMLOCATION\nSHAREDMEMSIZE=2048\n",                 // no "="
      "[\\System\\INIT]\nSHAREDMEMSIZE=2048\nSHAREDMEMSIZE=\n",                    // a setting twice
      "[\\System\\INIT]\nSHAREDMEMLOCATION=\n[\\system\\init]\nSHAREDMEMSIZE=\n",  // a node twice
      "[\\System\\INIT\nSHAREDMEMLOCATION=\n",                                     // an open bracket
      "[\\System\\INIT]\nSHAREDMEMLOCATION=\xff\n",                                // not UTF-8
      "[\\System\\INIT]\nSHAREDMEMLOCATION=\x01\n",                                // a control character
      "[\\System\\INIT]\nSHAREDMEMLOCATION=\0\n"s,                                 // a zero byte
  };
  for (const std::string& text : damaged) {
    dir_.Write("bde.cfg", text);
    FixBDEConfig();
    EXPECT_EQ(Read(), text);
    EXPECT_EQ(Entries(), 1u);
  }

  // Another program holds the lock: the change is given up, not forced.
  dir_.Write("bde.cfg", Config("", ""));
#ifdef _WIN32
  // The lock is taken on a file beside the configuration, not on bde.cfg itself.
  const win::HANDLE held =
      win::CreateFileA((dir_.Win() + "bde.cfg.lock").c_str(), win::GENERIC_READ | win::GENERIC_WRITE, win::OPEN_ALWAYS);
  ASSERT_NE(held, win::INVALID_HANDLE_VALUE);
  ASSERT_TRUE(win::LockFileEx(held, win::LOCKFILE_EXCLUSIVE_LOCK));
#else
  const int held = open((file_ + ".lock").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(held, 0);
  // flock belongs to the open file description, so this lock also blocks another open of the same
  // file within this process.
  ASSERT_EQ(flock(held, LOCK_EX), 0);
#endif
  bde::testing::SetLockWait(50);
  FixBDEConfig();
  EXPECT_EQ(Read(), Config("", ""));
#ifdef _WIN32
  win::CloseHandle(held);
#else
  close(held);
#endif
  // The same call now succeeds, so the lock alone had held the change back.
  FixBDEConfig();
  EXPECT_EQ(Read(), Config("7BDE", "8192"));
}

TEST_F(LibFixBDEConfig, SetAndGetFollowOverwriteAndTheExactName) {
  dir_.Write("bde.cfg", Config("ABCD", "4096"));
  ASSERT_EQ(bde::DbiInit(nullptr), bde::DBIERR_NONE);
  EXPECT_EQ(GetCfgValue("\\System\\INIT", "SHAREDMEMLOCATION"), "ABCD");
  // Setting names match by exact case. A wrong name and an unknown node both give an empty string,
  // which a caller cannot tell from an empty value.
  EXPECT_EQ(GetCfgValue("\\System\\INIT", "sharedmemlocation"), "");
  EXPECT_EQ(GetCfgValue("\\System\\INIT", "NOSUCH"), "");
  EXPECT_EQ(GetCfgValue("\\No\\Node", "SHAREDMEMLOCATION"), "");

  // Three calls without effect: the setting has a value and overwriting is off, the name differs
  // in case, and the name does not exist.
  SetCfgValue("\\System\\INIT", "SHAREDMEMSIZE", "1", false);
  SetCfgValue("\\System\\INIT", "sharedmemsize", "2", true);
  SetCfgValue("\\System\\INIT", "NOSUCH", "3", true);
  EXPECT_EQ(Read(), Config("ABCD", "4096"));
  SetCfgValue("\\System\\INIT", "SHAREDMEMSIZE", "16384", true);
  EXPECT_EQ(GetCfgValue("\\System\\INIT", "SHAREDMEMSIZE"), "16384");
  EXPECT_EQ(Read(), Config("ABCD", "16384"));

  // A value longer than a record holds is cut after its last whole character.
  const std::string kanji = kztest::Sjis("表");
  // 127 single bytes and two characters of two bytes make 131. The first kanji would take bytes
  // 128 and 129 and does not fit whole, so the stored value ends before it.
  std::string longValue(127, 'x');
  longValue += kanji + kanji;
  SetCfgValue("\\System\\INIT", "SHAREDMEMSIZE", longValue, true);
  EXPECT_EQ(GetCfgValue("\\System\\INIT", "SHAREDMEMSIZE"), std::string(127, 'x'));
  EXPECT_EQ(bde::DbiExit(), bde::DBIERR_NONE);

  // Without a started engine nothing is read or written.
  EXPECT_EQ(GetCfgValue("\\System\\INIT", "LANGDRIVER"), "");
  SetCfgValue("\\System\\INIT", "LANGDRIVER", "X", true);
  // Searches for the one line, because the size now holds the long value and Config of the earlier
  // values no longer describes the file.
  EXPECT_NE(Read().find("LANGDRIVER = DBWINJP0"), std::string::npos);
}
