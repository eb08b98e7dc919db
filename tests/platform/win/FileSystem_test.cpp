/*
 * Exercises the Windows file calls of namespace win against real scratch folders, on Windows and
 * on POSIX systems. Files are mostly made under their on-disk names and then reached through
 * Windows-style paths in another case, with backslashes or code page 932 bytes; the result is
 * checked by a folder listing, the contents or the file's mode. The tests cover path lookup,
 * temporary names, searches, times, deleting and moving, and the commit of nameless files. Cases
 * that only one system can have are skipped or compiled out on the other. Tests that change the
 * environment put it back, as it is shared by the whole process.
 */
#include "platform/win/Windows.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <vector>

#include "platform/win/File.h"
#include "tests/support/TestSupport.h"

using kztest::ScopedEnv;
using kztest::ScratchFolder;
using kztest::Sjis;

namespace {

// Turns the call's result into one string to compare; "<fail>" stands for a return of 0. On
// success n is the length without the terminator, which holds as long as the path fits the buffer.
std::string Long(const std::string& path) {
  char buffer[4096];
  const win::DWORD n = win::GetLongPathNameA(path.c_str(), buffer, sizeof buffer);
  return n == 0 ? std::string("<fail>") : std::string(buffer, n);
}

// Gathers what a pattern finds. The set makes the result independent of the order in which the
// folder is read; a pattern that matches nothing gives an empty set.
std::set<std::string> FindAll(const std::string& pattern) {
  std::set<std::string> names;
  win::WIN32_FIND_DATAA d;
  win::HANDLE h = win::FindFirstFileA(pattern.c_str(), &d);
  if (h == win::INVALID_HANDLE_VALUE) return names;
  // FindFirstFileA has already filled d with the first match, so the name is taken before the next
  // one is asked for.
  do names.insert(d.cFileName);
  while (win::FindNextFileA(h, &d));
  // Shows that the search ended because the names ran out and not because reading failed.
  EXPECT_EQ(win::GetLastError(), win::ERROR_NO_MORE_FILES);
  win::FindClose(h);
  return names;
}

}  // namespace

TEST(WinPath, ResolvesEachComponentWithoutRegardToCase) {
  ScratchFolder dir;
  dir.MakeDir("Data/Sub");
  dir.Write("Data/TreeMst.db");
  const std::string kanji = Sjis("表");  // 0x95 0x5C: its trail byte is "\"
  dir.MakeDir("表");
  dir.Write("表/x.txt");

  // The path as a caller gives it, and the path expected on disk. In the "nope" case the lookup
  // finds Data, misses nope, and leaves the rest as given, SUB included. The kanji cases hold a
  // 0x5C byte that must not split the name.
  struct Case {
    std::string win;
    std::string native;
  } cases[] = {
      {dir.Win() + "DATA\\TREEMST.DB", dir.Native() + "/Data/TreeMst.db"},
      {dir.Win() + "data/sub\\", dir.Native() + "/Data/Sub/"},
      {dir.Win() + "DATA\\\\treemst.DB", dir.Native() + "/Data/TreeMst.db"},
      {dir.Win() + kanji + "\\X.TXT", dir.Native() + "/表/x.txt"},
      {dir.Win() + kanji, dir.Native() + "/表"},
      {dir.Win() + "DATA\\nope\\SUB", dir.Native() + "/Data/nope/SUB"},
      // Spelt as on disk: each run of separators is one "/".
      {dir.Win() + "Data\\/TreeMst.db", dir.Native() + "/Data/TreeMst.db"},
      {dir.Win() + "Data/Sub\\\\", dir.Native() + "/Data/Sub/"},
      {dir.Win() + "Data\\.\\Sub\\..", dir.Native() + "/Data/./Sub/.."},
  };
  for (const Case& c : cases) EXPECT_EQ(win::NativePath(c.win), c.native) << c.win;

  win::SetLastError(0);
  // 0x82 is a lead byte with nothing after it, so the path has no UTF-8 form and no native path is
  // given.
  EXPECT_FALSE(win::NativePath(dir.Win() + "\x82"));
  EXPECT_EQ(win::GetLastError(), win::ERROR_NO_UNICODE_TRANSLATION);
}

// A folder spelt as on disk is taken as it stands: only the name in it is
// looked for, in any case, or left as given when it is missing.
TEST(WinPath, InAFolderSpeltAsOnDiskOnlyTheNameIsLookedFor) {
  ScratchFolder dir;
  dir.MakeDir("Data/Sub");
  dir.Write("Data/TreeMst.db");
  const std::string kanji = Sjis("表");
  dir.MakeDir("表");
  dir.Write("表/x.txt");
  const std::pair<std::string, std::string> cases[] = {
      {dir.Win() + "Data\\treemst.db", dir.Native() + "/Data/TreeMst.db"},
      {dir.Win() + "Data\\SUB\\", dir.Native() + "/Data/Sub/"},
      {dir.Win() + "Data\\Missing.db", dir.Native() + "/Data/Missing.db"},
      {dir.Win() + kanji + "\\X.txt", dir.Native() + "/表/x.txt"},
  };
  // The binding called win does not get in the way of win::, because a name before :: is looked up
  // only among namespaces and types.
  for (const auto& [win, native] : cases) EXPECT_EQ(win::NativePath(win), native) << win;
  EXPECT_EQ(Long(dir.Win() + "Data\\TREEMST.DB"), dir.Win() + "Data\\TreeMst.db");
  // NativePath gives a path even for a missing file, as creating one needs it; the long name
  // exists only for what is on disk.
  EXPECT_EQ(Long(dir.Win() + "Data\\MISSING.DB"), "<fail>");
}

TEST(WinPath, SeveralCaseMatchesResolveToTheFirstInByteOrder) {
#ifdef _WIN32
  GTEST_SKIP() << "a Windows folder cannot hold two names that differ only in case";
#endif
  ScratchFolder dir;
  dir.Write("abc", "lower");
  dir.Write("ABC", "upper");
  // An exact match wins over byte order, although "ABC" sorts before "abc".
  EXPECT_EQ(win::NativePath(dir.Win() + "abc"), dir.Native() + "/abc");
  // No exact match here: "ABC" is taken because 'A' (0x41) comes before 'a' (0x61).
  EXPECT_EQ(win::NativePath(dir.Win() + "Abc"), dir.Native() + "/ABC");
}

TEST(WinPath, NewFileReplacesAnEntryThatMatchesWithoutRegardToCase) {
  ScratchFolder dir;
  dir.Write("ADMINIMST.ID", "old");
  win::HANDLE h = win::CreateFileA((dir.Win() + "adminimst.id").c_str(), win::GENERIC_WRITE, win::CREATE_ALWAYS);
  ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
  EXPECT_TRUE(win::WriteFile(h, "new", 3, nullptr));
  EXPECT_TRUE(win::CloseHandle(h));
  // A second entry in lower case would be listed too. The single name shows that the old entry was
  // reused and kept its spelling.
  EXPECT_EQ(FindAll(dir.Win() + "*"), (std::set<std::string>{".", "..", "ADMINIMST.ID"}));
}

TEST(WinPath, LongPathNameGivesTheOnDiskSpellingOfExistingPaths) {
  ScratchFolder dir;
  dir.MakeDir("Data");
  dir.Write("Data/TreeMst.db");
  EXPECT_EQ(Long(dir.Win() + "DATA\\TREEMST.DB"), dir.Win() + "Data\\TreeMst.db");
  // Separators stay as given.
  EXPECT_EQ(Long(dir.Win() + "data/treemst.db"), dir.Win() + "Data/TreeMst.db");
  // The trailing separator is kept as well.
  EXPECT_EQ(Long(dir.Win() + "data\\"), dir.Win() + "Data\\");
  EXPECT_EQ(Long(dir.Win() + "Data\\/TreeMst.db"), dir.Win() + "Data\\/TreeMst.db");
  EXPECT_EQ(Long(dir.Win() + "DATA\\MISSING.DB"), "<fail>");

  const std::string path = dir.Win() + "data\\treemst.db";
  // Without a buffer the call returns the size needed, terminator included. The on-disk spelling
  // differs only in case, so that is the given length plus 1.
  const win::DWORD need = win::GetLongPathNameA(path.c_str(), nullptr, 0);
  EXPECT_EQ(need, path.size() + 1);
  char small[4];
  // Too small a buffer gives the same answer as none, so a caller can tell it from success by a
  // result larger than the buffer.
  EXPECT_EQ(win::GetLongPathNameA(path.c_str(), small, sizeof small), need);
}

#ifdef _WIN32
// Windows takes the temporary folder from TMP, as it is written there.
TEST(WinTemp, TempPathComesFromTMPInWindowsForm) {
  char buffer[win::MAX_PATH];
  // The call fills buffer while the arguments are evaluated, before the string is built from it.
  const auto temp = [&] { return std::string(buffer, win::GetTempPathA(sizeof buffer, buffer)); };
  {
    ScopedEnv tmp("TMP", "C:\\var\\tmp\\");
    EXPECT_EQ(temp(), "C:\\var\\tmp\\");
    // "C:\var\tmp\" has 11 characters, and the terminator makes 12.
    EXPECT_EQ(win::GetTempPathA(3, buffer), 12u);  // too small: the size needed
  }
  {
    ScopedEnv tmp("TMP", "C:\\var\\tmp");
    // The separator missing from the variable is added, so a file name can be appended directly.
    EXPECT_EQ(temp(), "C:\\var\\tmp\\");
  }
  {
    ScopedEnv tmp("TMP", "C:\\表示");  // handed over in code page 932, whatever the ANSI code page
    EXPECT_EQ(temp(), "C:\\" + Sjis("表示") + "\\");
  }
}
#else
TEST(WinTemp, TempPathComesFromTMPDIRInWindowsForm) {
  const char* saved = std::getenv("TMPDIR");
  // Copied at once, since the pointer from getenv may no longer hold after the setenv calls below.
  const std::string keep = saved ? saved : "";
  char buffer[win::MAX_PATH];
  setenv("TMPDIR", "/var/tmp/", 1);
  EXPECT_EQ(std::string(buffer, win::GetTempPathA(sizeof buffer, buffer)), "\\var\\tmp\\");
  setenv("TMPDIR", "/var/tmp", 1);
  EXPECT_EQ(std::string(buffer, win::GetTempPathA(sizeof buffer, buffer)), "\\var\\tmp\\");
  unsetenv("TMPDIR");
  // Without the variable the folder is /tmp.
  EXPECT_EQ(std::string(buffer, win::GetTempPathA(sizeof buffer, buffer)), "\\tmp\\");
  // "\tmp\" has 5 characters, and the terminator makes 6.
  EXPECT_EQ(win::GetTempPathA(3, buffer), 6u);  // too small: the size needed
  // If the variable was not set at the start, the unsetenv above has already restored that state.
  if (saved) setenv("TMPDIR", keep.c_str(), 1);
}
#endif

TEST(WinTemp, TempFileNamesAreCreatedExclusivelyFromThreePrefixCharacters) {
  ScratchFolder dir;
  char buffer[win::MAX_PATH];
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    // With 0 as the number the call picks one itself and creates the file, so the next round
    // cannot be given the same name.
    ASSERT_NE(win::GetTempFileNameA(dir.Win().c_str(), "XT$abc", 0, buffer), 0u);
    names.insert(buffer);
  }
  EXPECT_EQ(names.size(), 50u);
  // The folder becomes part of the pattern, so its backslashes, dots, "$" and "^" are escaped
  // first: "\" turns into "\\". Of the prefix "XT$abc" only "XT$" may appear, followed by one to
  // four hex digits.
  const std::regex shape(std::regex_replace(dir.Win(), std::regex(R"([\\$.^])"), R"(\$&)") +
                         R"(XT\$[0-9A-F]{1,4}\.tmp)");
  for (const std::string& name : names) {
    EXPECT_TRUE(std::regex_match(name, shape)) << name;
    // The name must belong to a file that exists, not just be free.
    EXPECT_NE(win::GetFileAttributesA(name.c_str()), win::INVALID_FILE_ATTRIBUTES) << name;
  }

  // Characters, not bytes: a double-byte prefix keeps three whole characters.
  const std::string prefix = Sjis("表示用データ");
  ASSERT_NE(win::GetTempFileNameA(dir.Win().c_str(), prefix.c_str(), 0, buffer), 0u);
  // Three characters of two bytes make 6 bytes; a cut after three bytes would split the second
  // character.
  EXPECT_EQ(std::string(buffer).substr(dir.Win().size(), 6), Sjis("表示用"));

  // The folder is not created on the way: the call fails with 0.
  EXPECT_EQ(win::GetTempFileNameA((dir.Win() + "missing\\").c_str(), "XT$", 0, buffer), 0u);
}

TEST(WinFind, PatternsMatchWithoutRegardToCase) {
  ScratchFolder dir;
  dir.Write("TREEMST.DB");
  dir.Write("treemst.px");
  dir.Write("Admin.db");
  dir.Write("noext");
  dir.MakeDir("Sub");
  // "*.*" also takes names without a dot, such as "noext", and the entries "." and "..".
  EXPECT_EQ(FindAll(dir.Win() + "*.*"),
            (std::set<std::string>{".", "..", "Admin.db", "Sub", "TREEMST.DB", "noext", "treemst.px"}));
  EXPECT_EQ(FindAll(dir.Win() + "*.DB"), (std::set<std::string>{"Admin.db", "TREEMST.DB"}));
  // Each "?" stands for one character here: "tree" and three more make "treemst".
  EXPECT_EQ(FindAll(dir.Win() + "tree???.*"), (std::set<std::string>{"TREEMST.DB", "treemst.px"}));
  EXPECT_EQ(FindAll(dir.Win() + "admin.DB"), (std::set<std::string>{"Admin.db"}));
  // A pattern without wildcards looks up one name, and a folder is found as well as a file.
  EXPECT_EQ(FindAll(dir.Win() + "sub"), (std::set<std::string>{"Sub"}));

  win::WIN32_FIND_DATAA d;
  EXPECT_EQ(win::FindFirstFileA((dir.Win() + "missing.db").c_str(), &d), win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(win::FindFirstFileA((dir.Win() + "nofolder\\*.*").c_str(), &d), win::INVALID_HANDLE_VALUE);
}

TEST(WinFind, LinkToAFolderIsNeverReportedAsAFolder) {
#ifdef _WIN32
  GTEST_SKIP() << "made with symlink(); links on Windows are the system's own business";
#else
  ScratchFolder dir;
  dir.MakeDir("real");
  ASSERT_EQ(symlink((dir.Native() + "/real").c_str(), (dir.Native() + "/link").c_str()), 0);
  win::WIN32_FIND_DATAA d;
  win::HANDLE h = win::FindFirstFileA((dir.Win() + "link").c_str(), &d);
  ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
  win::FindClose(h);
  // Code that descends into whatever has the directory bit thus does not follow the link, which
  // could lead out of the tree or back into it. The reparse bit still tells that it is a link.
  EXPECT_EQ(d.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_NE(d.dwFileAttributes & win::FILE_ATTRIBUTE_REPARSE_POINT, 0u);
#endif
}

TEST(WinTime, DosDateTimePacksWithinItsRange) {
  // Makes a FILETIME from Unix seconds. It counts ticks of 100 ns from 1601, which is 11644473600
  // seconds before 1970, and there are 10000000 ticks in a second.
  auto at = [](long long unixSeconds) {
    const auto ticks = static_cast<std::uint64_t>((unixSeconds + 11644473600LL) * 10000000LL);
    return win::FILETIME{static_cast<win::DWORD>(ticks & 0xFFFFFFFF), static_cast<win::DWORD>(ticks >> 32)};
  };
  // The date word holds the years since 1980 from bit 9, the month from bit 5 and the day; the
  // time word holds hours from bit 11, minutes from bit 5 and the seconds halved, so 59 becomes
  // 29. Seven bits of year reach 1980 + 127 = 2107, hence the refusals one second before the first
  // and after the last case that fits.
  struct Case {
    long long seconds;
    bool ok;
    win::WORD date, time;
  } cases[] = {
      {1709214359, true, ((2024 - 1980) << 9) | (2 << 5) | 29, (13 << 11) | (45 << 5) | 29},  // 2024-02-29 13:45:59
      {315532800, true, (1 << 5) | 1, 0},                                                     // 1980-01-01 00:00:00
      {315532799, false, 0, 0},                                                               // 1979-12-31 23:59:59
      {4354819199, true, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},           // 2107-12-31 23:59:59
      {4354819200, false, 0, 0},                                                              // 2108-01-01
  };
  for (const Case& c : cases) {
    win::WORD date = 0, time = 0;
    const win::FILETIME ft = at(c.seconds);
    EXPECT_EQ(win::FileTimeToDosDateTime(&ft, &date, &time), c.ok) << c.seconds;
    // After a refusal the two words are not looked at.
    if (!c.ok) continue;
    EXPECT_EQ(date, c.date) << c.seconds;
    EXPECT_EQ(time, c.time) << c.seconds;
  }
}

TEST(WinTime, LocalFileTimeUsesTheOffsetInForceNow) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows takes the offset from the system's time zone, not from TZ, in its own call";
#else
  const char* saved = std::getenv("TZ");
  const std::string keep = saved ? saved : "";
  // In a POSIX TZ value the sign is what must be added to local time to get UTC, so "JST-9" is
  // nine hours ahead. It names no summer time, so the offset is the same on any date.
  setenv("TZ", "JST-9", 1);
  // Makes the C library read TZ again; it is needed once more after the old value is put back.
  tzset();
  const win::FILETIME utc{0x12345678, 0x01D00000};
  win::FILETIME local;
  ASSERT_TRUE(win::FileTimeToLocalFileTime(&utc, &local));
  // The halves are joined before subtracting, because nine hours are 324000000000 ticks, more than
  // the low 32 bits can hold.
  const auto ticks = [](const win::FILETIME& f) { return (std::uint64_t{f.dwHighDateTime} << 32) | f.dwLowDateTime; };
  EXPECT_EQ(ticks(local) - ticks(utc), 9ull * 3600 * 10000000);
  // An unset variable and an empty one differ, so the one that was unset is removed and not set to
  // "".
  if (saved)
    setenv("TZ", keep.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
#endif
}

TEST(WinFiles, DeleteAndMoveKeepWindowsRules) {
  ScratchFolder dir;
#ifdef _WIN32
  dir.Write("ro.txt", "x");
  ASSERT_TRUE(win::SetFileAttributesA((dir.Win() + "ro.txt").c_str(), win::FILE_ATTRIBUTE_READONLY));
#else
  const std::string ro = dir.Write("ro.txt", "x");
  chmod(ro.c_str(), 0444);
#endif
  // POSIX lets a file be unlinked whatever its own mode, as only the folder's permission counts.
  // The refusal therefore has to come from a check of the read-only state.
  EXPECT_FALSE(win::DeleteFileA((dir.Win() + "RO.TXT").c_str()));
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  EXPECT_NE(win::GetFileAttributesA((dir.Win() + "ro.txt").c_str()) & win::FILE_ATTRIBUTE_READONLY, 0u);
  // Setting the normal attribute clears the read-only one, after which the same delete goes
  // through.
  EXPECT_TRUE(win::SetFileAttributesA((dir.Win() + "ro.txt").c_str(), win::FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(win::DeleteFileA((dir.Win() + "RO.TXT").c_str()));

  dir.MakeDir("folder");
  // Files only: a folder is refused even when it is empty.
  EXPECT_FALSE(win::DeleteFileA((dir.Win() + "folder").c_str()));

  dir.Write("a", "A");
  dir.Write("b", "B");
  // Without a flag to replace, a move onto an existing name fails.
  EXPECT_FALSE(win::MoveFileA((dir.Win() + "a").c_str(), (dir.Win() + "b").c_str()));
#ifdef _WIN32
  EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);  // the system's own code for a move
#else
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_EXISTS);
#endif
  EXPECT_TRUE(win::MoveFileA((dir.Win() + "a").c_str(), (dir.Win() + "c").c_str()));
  // The refused delete left "folder" and the refused move left "b"; of "a" only the new name
  // remains.
  EXPECT_EQ(FindAll(dir.Win() + "*"), (std::set<std::string>{".", "..", "b", "c", "folder"}));

  EXPECT_TRUE(win::CreateDirectoryA((dir.Win() + "new").c_str()));
  // The name is taken although its case differs, where plain mkdir on a case-sensitive system
  // would make a second folder.
  EXPECT_FALSE(win::CreateDirectoryA((dir.Win() + "NEW").c_str()));
  EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
  // The parent "x" is missing, and parents are not made along the way.
  EXPECT_FALSE(win::CreateDirectoryA((dir.Win() + "x\\y").c_str()));
}

TEST(WinFiles, ACommitRemovesOnlyTheNamesOfDeadWriters) {
#ifdef _WIN32
  GTEST_SKIP() << "nameless O_TMPFILE files named through /proc; Windows' are files marked for deletion, "
                  "swept as WinApiFiles.ACommitSweepsOnlyTheLeftoversOfDeadWriters shows";
#else
  ScratchFolder dir;
  // Succeeds only if all the bytes were taken, so a short write counts as a failure.
  const auto write = [](win::HANDLE h, const std::string& text) {
    win::DWORD n = 0;
    return win::WriteFile(h, text.data(), static_cast<win::DWORD>(text.size()), &n) && n == text.size();
  };
  // A live writer between naming its file and renaming it: it holds the file.
  const win::HANDLE live = win::CreateAnonymousFileA(dir.Win().c_str());
  // Not all file systems support O_TMPFILE, so this is no failure of the code under test.
  if (live == win::INVALID_HANDLE_VALUE) GTEST_SKIP() << "the file system makes no anonymous files";
  ASSERT_TRUE(write(live, "live"));
  // On POSIX the handle's value is the file descriptor, so the open file can be reached by its
  // /proc path.
  const std::string self = "/proc/self/fd/" + std::to_string(reinterpret_cast<intptr_t>(live));
  // A nameless file gets a name by linking its /proc entry. AT_SYMLINK_FOLLOW makes the link go to
  // the file behind that entry and not to the entry itself.
  ASSERT_EQ(linkat(AT_FDCWD, self.c_str(), AT_FDCWD, (dir.Native() + "/ID.~77").c_str(), AT_SYMLINK_FOLLOW), 0);
  dir.Write("ID.~12", "dead");      // its writer was killed
  dir.Write("ID.~x1", "not ours");  // not a name of this scheme
  dir.Write("OTHER.~13", "another target's");

  const win::HANDLE file = win::CreateAnonymousFileA(dir.Win().c_str());
  ASSERT_NE(file, win::INVALID_HANDLE_VALUE);
  ASSERT_TRUE(write(file, "new"));
  ASSERT_TRUE(win::CommitAnonymousFileA(file, (dir.Win() + "ID").c_str()));
  win::CloseHandle(file);
  // Only "ID.~12" is swept. "ID.~77" is still held open by live, "ID.~x1" has no number after "~",
  // and "OTHER.~13" belongs to another target.
  EXPECT_EQ(FindAll(dir.Win() + "*"), (std::set<std::string>{".", "..", "ID", "ID.~77", "ID.~x1", "OTHER.~13"}));
  EXPECT_EQ(kztest::ReadFile(dir.Native() + "/ID"), "new");

  win::CloseHandle(live);  // the writer is gone without renaming: the next commit removes its name
  const win::HANDLE again = win::CreateAnonymousFileA(dir.Win().c_str());
  ASSERT_TRUE(write(again, "again"));
  ASSERT_TRUE(win::CommitAnonymousFileA(again, (dir.Win() + "ID").c_str()));
  win::CloseHandle(again);
  // With live closed, "ID.~77" is swept like the dead one before it. The pattern leaves
  // "OTHER.~13" out of the listing.
  EXPECT_EQ(FindAll(dir.Win() + "ID*"), (std::set<std::string>{"ID", "ID.~x1"}));
#endif
}

// A file replaced on commit keeps its mode and, where the user may give it,
// its group: a file the group's programs read stays readable to them.
TEST(WinFiles, AReplacementKeepsTheModeAndGroupOfTheFileItReplaces) {
#ifdef _WIN32
  GTEST_SKIP() << "file modes and groups are POSIX's";
#else
  ScratchFolder dir;
  // A group other than the user's own where there is one to give: any for
  // root, else a supplementary group.
  gid_t groups[64];
  const int count = getgroups(64, groups);
  // Root may give any group number, even one that no group has. If no other group can be given,
  // the user's own is used and the group checks below hold trivially.
  const gid_t other = geteuid() == 0                                ? getegid() + 4242
                      : count > 0 && groups[count - 1] != getegid() ? groups[count - 1]
                                                                    : getegid();
  const auto stat_of = [](const std::string& path) {
    // The word struct is needed because the function stat has the same name. The braces zero the
    // fields, so a failed call leaves defined values.
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
  };
  // The file is written before the mode is set, as 0400 would keep an ordinary user from writing
  // it. All four modes let the owner read, which the content checks need.
  for (const mode_t mode : {0640, 0604, 0660, 0400}) {
    const std::string target = dir.Write("ID", "old");
    chmod(target.c_str(), mode);
    // An owner of -1 leaves the owner as it is, so only the group changes.
    if (chown(target.c_str(), static_cast<uid_t>(-1), other) != 0) ADD_FAILURE() << "chown";
    // The nameless file of a save.
    const win::HANDLE file = win::CreateAnonymousFileA(dir.Win().c_str());
    if (file != win::INVALID_HANDLE_VALUE) {
      win::DWORD n = 0;
      ASSERT_TRUE(win::WriteFile(file, "new", 3, &n));
      // "id" finds the existing "ID", so the checks on target see the replacement.
      ASSERT_TRUE(win::CommitAnonymousFileA(file, (dir.Win() + "id").c_str()));
      win::CloseHandle(file);
      // The mask drops the file type bits and leaves the permissions with the set-id and sticky
      // bits.
      EXPECT_EQ(stat_of(target).st_mode & 07777, mode);
      EXPECT_EQ(stat_of(target).st_gid, other);
      EXPECT_EQ(kztest::ReadFile(target), "new");
    }
    // A named file moved over it.
    chmod(target.c_str(), mode);
    const std::string part = dir.Write("part", "moved");
    // 0600 is none of the modes in the loop, so the mode found after the move must come from the
    // replaced file.
    chmod(part.c_str(), 0600);
    ASSERT_TRUE(
        win::MoveFileExA((dir.Win() + "part").c_str(), (dir.Win() + "ID").c_str(), win::MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(stat_of(target).st_mode & 07777, mode);
    EXPECT_EQ(stat_of(target).st_gid, other);
    EXPECT_EQ(kztest::ReadFile(target), "moved");
    chmod(target.c_str(), 0600);
    // Removed so that the next mode starts with a new file and not with the group given to this
    // one.
    unlink(target.c_str());
  }
  // Nothing to take over: a new file has the umask's mode.
  const mode_t mask = umask(022);
  umask(mask);
  const std::string part = dir.Write("part", "x");
  // A mask of 022 gives 0644 and one of 077 gives 0600; the move to a free name must leave that as
  // it is.
  chmod(part.c_str(), 0644 & ~mask);
  ASSERT_TRUE(
      win::MoveFileExA((dir.Win() + "part").c_str(), (dir.Win() + "fresh").c_str(), win::MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(stat_of(dir.Native() + "/fresh").st_mode & 07777, 0644 & ~mask);
#endif
}

// Only a regular file opens by name: a device or a FIFO in a folder is
// refused whatever the disposition, before it is opened, so that nothing
// waits on it and nothing is truncated. What a user names may be either.
TEST(WinFiles, WhatIsNotARegularFileIsRefusedUnlessAnyTypeIsAsked) {
  ScratchFolder dir;
  const std::string file = dir.Write("file", "12345");
  std::vector<std::string> refused = {dir.MakeDir("folder")};
#ifdef _WIN32
  refused.push_back("NUL");
#else
  for (const char* device : {"/dev/ptmx", "/dev/zero", "/dev/null"}) {
    // Adding 5 skips "/dev/", so "/dev/null" gets a link called "null", which is used again below.
    const std::string link = dir.Native() + "/" + (device + 5);
    ASSERT_EQ(symlink(device, link.c_str()), 0);
    refused.push_back(link);
  }
  ASSERT_EQ(mkfifo((dir.Native() + "/fifo").c_str(), 0600), 0);
  refused.push_back(dir.Native() + "/fifo");
#endif
  // CREATE_ALWAYS is among them because it would empty what it opens, and OPEN_ALWAYS because it
  // must not take a refused name for a missing one.
  const std::pair<win::DWORD, win::DWORD> opens[] = {
      {win::GENERIC_READ, win::OPEN_EXISTING},
      {win::GENERIC_READ | win::GENERIC_WRITE, win::OPEN_EXISTING},
      {win::GENERIC_READ | win::GENERIC_WRITE, win::OPEN_ALWAYS},
      {win::GENERIC_READ | win::GENERIC_WRITE, win::CREATE_ALWAYS},
  };
  for (const std::string& name : refused) {
    for (const auto& [access, disposition] : opens) {
      SCOPED_TRACE(name + " " + std::to_string(disposition));
      EXPECT_EQ(win::CreateFileA(name.c_str(), access, disposition), win::INVALID_HANDLE_VALUE);
      EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
    }
  }
  EXPECT_EQ(kztest::ReadFile(file), "12345");

  // Asked for, a device or a pipe opens as it stands, and says what it is; a
  // folder never does.
#ifdef _WIN32
  const std::string device = "NUL";
#else
  const std::string device = dir.Native() + "/null";
  // Both directions are asked for: on Linux a FIFO opened that way does not wait for another
  // process at its other end.
  const win::File fifo(win::CreateFileA((dir.Native() + "/fifo").c_str(), win::GENERIC_READ | win::GENERIC_WRITE,
                                        win::OPEN_EXISTING, win::FILE_FLAG_ANY_FILE_TYPE));
  ASSERT_TRUE(fifo.Valid());
  EXPECT_EQ(win::GetFileType(fifo.Get()), win::FILE_TYPE_PIPE);
#endif
  // CREATE_ALWAYS is accepted on a device too once the flag is given, so a user may name the null
  // device as an output.
  const win::File null(
      win::CreateFileA(device.c_str(), win::GENERIC_WRITE, win::CREATE_ALWAYS, win::FILE_FLAG_ANY_FILE_TYPE));
  ASSERT_TRUE(null.Valid());
  EXPECT_EQ(win::GetFileType(null.Get()), win::FILE_TYPE_CHAR);
  EXPECT_TRUE(win::WriteFile(null.Get(), "x", 1, nullptr));
  // The flag widens the choice to devices and pipes only.
  EXPECT_EQ(win::CreateFileA((dir.Win() + "folder").c_str(), win::GENERIC_READ, win::OPEN_EXISTING,
                             win::FILE_FLAG_ANY_FILE_TYPE),
            win::INVALID_HANDLE_VALUE);

  // A regular file: OPEN_ALWAYS keeps its bytes, CREATE_ALWAYS empties it,
  // SetEndOfFile cuts it at the file position; its names are counted.
  {
    const win::File kept(win::CreateFileA(file.c_str(), win::GENERIC_WRITE, win::OPEN_ALWAYS));
    ASSERT_TRUE(kept.Valid());
    EXPECT_EQ(win::GetFileType(kept.Get()), win::FILE_TYPE_DISK);
    win::BY_HANDLE_FILE_INFORMATION info;
    ASSERT_TRUE(win::GetFileInformationByHandle(kept.Get(), &info));
    EXPECT_EQ(info.nNumberOfLinks, 1u);
    win::DWORD links = 0;
    ASSERT_TRUE(win::GetFileLinkCount(kept.Get(), &links));
    EXPECT_EQ(links, 1u);
    // The position is 2 when the end is set, so "12345" is cut to "12".
    ASSERT_TRUE(win::SetFilePointerEx(kept.Get(), 2, nullptr, win::FILE_BEGIN));
    EXPECT_TRUE(win::SetEndOfFile(kept.Get()));
  }
  EXPECT_EQ(kztest::ReadFile(file), "12");
  // A second name for the same file, which both ways of counting must now report as 2.
  std::filesystem::create_hard_link(dir.Native() + "/file", dir.Native() + "/second");
  {
    const win::File twice(win::CreateFileA(file.c_str(), win::GENERIC_READ, win::OPEN_EXISTING));
    win::BY_HANDLE_FILE_INFORMATION info;
    ASSERT_TRUE(win::GetFileInformationByHandle(twice.Get(), &info));
    EXPECT_EQ(info.nNumberOfLinks, 2u);
    win::DWORD links = 0;
    ASSERT_TRUE(win::GetFileLinkCount(twice.Get(), &links));
    EXPECT_EQ(links, 2u);
  }
  // Opening is enough to empty the file; nothing is written before the handle is closed.
  win::CloseHandle(win::CreateFileA(file.c_str(), win::GENERIC_WRITE, win::CREATE_ALWAYS));
  EXPECT_EQ(kztest::ReadFile(file), "");
  const std::string made = dir.Native() + "/made";
  // OPEN_ALWAYS on a missing name makes the file, and the check for regular files must let that
  // pass.
  const win::File created(win::CreateFileA((dir.Win() + "made").c_str(), win::GENERIC_WRITE, win::OPEN_ALWAYS));
  EXPECT_TRUE(created.Valid());
  EXPECT_TRUE(std::filesystem::is_regular_file(made));
}
