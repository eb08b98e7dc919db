// What the Windows realisation of platform/win adds to the shared contract:
// code page 932 at every wide call whatever the ANSI code page, paths beyond
// MAX_PATH, nameless files over deletion marks, advisory locks, the private
// work folder, reparse points left unfollowed, the system's own modules
// behind the test switches, and the system's monitors and DPI until a test
// installs the display model. Built and run on Windows only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/Crypto.h"
#include "platform/win/DiskSpace.h"
#include "platform/win/Display.h"
#include "platform/win/DpiModules.h"
#include "platform/win/Modules.h"
#include "platform/win/ReplacingFile.h"
#include "platform/win/Windows.h"
#include "platform/win/windows/System.h"

// <windows.h> would make our names its macros: the one call the tests need
// from it, declared as the system declares it.
extern "C" __declspec(dllimport) unsigned char __stdcall CreateSymbolicLinkW(const wchar_t* link, const wchar_t* target,
                                                                             unsigned long flags);
// Unlike win::CreateFileA as these tests call it, this one takes the share mode, so a test can
// open a reader that refuses deletion. Its handles are plain pointers, compared with
// win::INVALID_HANDLE_VALUE and closed with win::CloseHandle.
extern "C" __declspec(dllimport) void* __stdcall CreateFileW(const wchar_t* name, unsigned long access,
                                                             unsigned long share, void* security,
                                                             unsigned long disposition, unsigned long flags,
                                                             void* templateFile);

namespace {

// The second bit lets an unelevated process ask for a link, but Windows grants that only in
// developer mode, so a caller still has to look at the result.
constexpr unsigned long kFolderLink = 0x1 | 0x2;  // a folder; no privilege needed

// A path of the temporary folder (ASCII) in the wide form.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// A fresh folder under the user's temporary folder, removed afterwards.
class Folder {
 public:
  // Fatal gtest assertions return from the function and do not compile in a constructor, so a
  // failure here is only recorded and the test body runs on.
  Folder() {
    char buffer[win::MAX_PATH];
    const win::DWORD n = win::GetTempPathA(sizeof buffer, buffer);
    EXPECT_GT(n, 0u);
    // Each test is a process of its own and several run at once: a name
    // another took is never emptied, another is drawn.
    std::random_device random;
    bool made = false;
    // Creating the folder is the test for a free name: a call that succeeds proves that this
    // process made it, where a separate check for existence would leave a gap for another process.
    for (int attempt = 0; attempt < 100 && !made; ++attempt) {
      path_ = std::string(buffer, n) + "kzapi" + std::to_string(random());
      made = win::CreateDirectoryA(path_.c_str());
    }
    EXPECT_TRUE(made) << path_;
    // The trailing separator is part of the path, so callers append a name directly, and code that
    // needs the bare folder name has to cut one character.
    path_ += '\\';
  }
  // The last argument takes read-only files as well; with false they stay, as the tree removal
  // test shows. Windows may keep a file that is still open, so tests close their handles before
  // the folder goes out of scope.
  ~Folder() { win::DeleteFolderTreeA(path_.c_str(), true, true); }
  const std::string& Win() const { return path_; }

  // Creates the file or empties an existing one, and returns its full path. The name may lead
  // through subfolders, which must exist already. It returns a value, so it too can only use
  // EXPECT.
  std::string Write(const std::string& name, const std::string& text = "x") const {
    const std::string path = path_ + name;
    win::HANDLE h = win::CreateFileA(path.c_str(), win::GENERIC_WRITE, win::CREATE_ALWAYS);
    EXPECT_NE(h, win::INVALID_HANDLE_VALUE) << path;
    win::DWORD n = 0;
    EXPECT_TRUE(win::WriteFile(h, text.data(), static_cast<win::DWORD>(text.size()), &n));
    win::CloseHandle(h);
    return path;
  }

 private:
  std::string path_;
};

// Gives at most the first 256 bytes, enough for the short texts used here. A file that cannot be
// opened for whatever reason reads as "<missing>", which keeps it apart from an empty one.
std::string Read(const std::string& path) {
  win::HANDLE h = win::CreateFileA(path.c_str(), win::GENERIC_READ, win::OPEN_EXISTING);
  if (h == win::INVALID_HANDLE_VALUE) return "<missing>";
  char buffer[256];
  win::DWORD n = 0;
  win::ReadFile(h, buffer, sizeof buffer, &n);
  win::CloseHandle(h);
  return std::string(buffer, n);
}

// Lists names as they are spelt on disk, so a test can see whether a replaced file kept its case.
// A pattern that matches nothing gives an empty set, and the set makes the order of the listing
// irrelevant.
std::set<std::string> Names(const std::string& pattern) {
  std::set<std::string> names;
  win::WIN32_FIND_DATAA d;
  win::HANDLE h = win::FindFirstFileA(pattern.c_str(), &d);
  if (h == win::INVALID_HANDLE_VALUE) return names;
  // FindFirstFileA has already filled in the first entry, so the body runs before the next one is
  // fetched; a plain while loop would lose it.
  do
    if (d.cFileName != "." && d.cFileName != "..") names.insert(d.cFileName);
  while (win::FindNextFileA(h, &d));
  win::FindClose(h);
  return names;
}

}  // namespace

TEST(WinApiText, ConvertsWithCodePage932AndNeverBestFits) {
  // Nine characters become sixteen bytes: seven take two bytes, the half-width ｱ and the backslash
  // one each. 表 ends in 0x5C, the same byte as the backslash that closes the string.
  const std::string utf8 = "①～－∥￢髙表ｱ\\";
  EXPECT_EQ(win::Utf8ToCp932(utf8), std::string("\x87\x40\x81\x60\x81\x7C\x81\x61\x81\xCA\xFB\xFC\x95\x5C\xB1\x5C"));
  // The system would otherwise write "e" for "é" and "?" for what has no
  // look-alike.
  for (const char* refused : {"caf\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
    // Clearing the error first makes sure that the code checked below comes from this conversion
    // and not from the one before.
    win::SetLastError(0);
    EXPECT_FALSE(win::Utf8ToCp932(refused)) << refused;
    EXPECT_EQ(win::GetLastError(), win::ERROR_NO_UNICODE_TRANSLATION);
  }
  // A lead byte at the end of the text has no partner, and in the next case 0x20 lies below 0x40,
  // where trail bytes start. Both must fail instead of yielding a substitute character.
  EXPECT_FALSE(win::Cp932ToUtf8("\x82"));
  EXPECT_FALSE(win::Cp932ToUtf8("a\x82\x20"));
}

TEST(WinApiText, CaseMappingFollowsTheJapaneseRules) {
  struct Case {
    const char* text;
    const char* lower;
    const char* upper;
  } cases[] = {
      {"aZ", "az", "AZ"},
      {"\x82\x60\x82\x81", "\x82\x81\x82\x81", "\x82\x60\x82\x60"},              // full-width A a
      {"\x83\x9F\x83\xBF", "\x83\xBF\x83\xBF", "\x83\x9F\x83\x9F"},              // Greek Alpha alpha
      {"\x84\x40\x84\x70", "\x84\x70\x84\x70", "\x84\x40\x84\x40"},              // Cyrillic A a
      {"\x82\xA0\xB1\x83\x41", "\x82\xA0\xB1\x83\x41", "\x82\xA0\xB1\x83\x41"},  // kana have no case
      {"\x95\x5C\x81", "\x95\x5C\x81", "\x95\x5C\x81"},                          // a lone lead byte stays
  };
  for (const Case& c : cases) {
    // The length is passed explicitly, so the call maps exactly n bytes and counts no terminator.
    // Each mapping must return n again: changing case swaps one- or two-byte characters for others
    // of the same width.
    const int n = static_cast<int>(std::string(c.text).size());
    char out[16] = {};
    ASSERT_EQ(win::LCMapStringA(win::LOCALE_SYSTEM_DEFAULT, win::LCMAP_LOWERCASE, c.text, n, out, sizeof out), n);
    EXPECT_EQ(std::string(out, n), c.lower) << c.text;
    ASSERT_EQ(win::LCMapStringA(win::LOCALE_SYSTEM_DEFAULT, win::LCMAP_UPPERCASE, c.text, n, out, sizeof out), n);
    EXPECT_EQ(std::string(out, n), c.upper) << c.text;
  }
}

TEST(WinApiPaths, JapaneseNamesAndTheNativeForm) {
  Folder dir;
  const std::string kanji = "\x95\x5C";  // its trail byte is "\"
  ASSERT_TRUE(win::CreateDirectoryA((dir.Win() + kanji).c_str()));
  dir.Write(kanji + "\\TreeMst.db", "t");
  // Matching ignores case, and the second byte of the folder's name must not be taken for a
  // separator, or the search would look in another folder.
  EXPECT_EQ(Names(dir.Win() + kanji + "\\*.DB"), (std::set<std::string>{"TreeMst.db"}));

  char buffer[win::MAX_PATH * 2];
  // The forward slash is deliberate: the answer below keeps the separator as it was asked and
  // corrects only the spelling of the file name.
  const std::string asked = dir.Win() + kanji + "/TREEMST.DB";
  const win::DWORD n = win::GetLongPathNameA(asked.c_str(), buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, n), dir.Win() + kanji + "/TreeMst.db");

  // After the base path the bytes are 95 5C 5C 5C: the first 5C belongs to the character, the
  // other two are separators that collapse into a single slash. A byte-wise replacement would
  // break the character and leave too many slashes.
  const auto native = win::NativePath(dir.Win() + kanji + "\\\\TREEMST.DB");
  ASSERT_TRUE(native);
  EXPECT_EQ(native->find('\\'), std::string::npos) << *native;
  const std::string tail = "/\xE8\xA1\xA8/TreeMst.db";  // 表 in UTF-8, the file spelt as on disk
  ASSERT_GT(native->size(), tail.size());
  EXPECT_EQ(native->substr(native->size() - tail.size()), tail);
  // The way back restores backslashes and code page 932, and keeps the spelling found on disk
  // instead of the upper case that was asked for.
  EXPECT_EQ(win::WindowsPath(*native), dir.Win() + kanji + "\\TreeMst.db");
}

TEST(WinApiPaths, PathsLongerThanMaxPathWork) {
  Folder dir;
  std::string path = dir.Win();
  // Each pass adds 41 characters, so the path passes the 260 of MAX_PATH and stops at 300 or a
  // little more. Each level has to exist before the next can be made in it.
  while (path.size() < 300) {
    path += std::string(40, 'd');
    ASSERT_TRUE(win::CreateDirectoryA(path.c_str())) << path.size() << " " << win::GetLastError();
    path += '\\';
  }
  const std::string file = path + "deep.txt";
  win::HANDLE h = win::CreateFileA(file.c_str(), win::GENERIC_WRITE, win::CREATE_NEW);
  ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
  win::CloseHandle(h);
  EXPECT_EQ(Names(path + "*.txt"), (std::set<std::string>{"deep.txt"}));
  EXPECT_NE(win::GetFileAttributesA(file.c_str()), win::INVALID_FILE_ATTRIBUTES);
  char spelt[win::MAX_PATH * 2];
  const std::string asked = path + "DEEP.TXT";
  EXPECT_EQ(std::string(spelt, win::GetLongPathNameA(asked.c_str(), spelt, sizeof spelt)), file);
  const std::string work = win::UserWorkFolderA(path.c_str());
  EXPECT_EQ(work.rfind(path, 0), 0u) << work;
  // Deletion starts at the topmost long-named folder and has to work its way down past the limit,
  // through the work folder made above as well.
  EXPECT_TRUE(win::DeleteFolderTreeA((dir.Win() + std::string(40, 'd')).c_str(), true, true));
  EXPECT_EQ(win::GetFileAttributesA(file.c_str()), win::INVALID_FILE_ATTRIBUTES);
}

TEST(WinApiFiles, NamelessFilesAppearOnlyWhenCommitted) {
  Folder dir;
  dir.Write("ID", "old");
  const win::HANDLE file = win::CreateAnonymousFileA(dir.Win().c_str());
  ASSERT_NE(file, win::INVALID_HANDLE_VALUE);
  win::DWORD n = 0;
  ASSERT_TRUE(win::WriteFile(file, "new", 3, &n));
  // The target is asked for as "id" while the folder holds "ID"; the listing below expects the old
  // spelling to survive the replacement.
  ASSERT_TRUE(win::CommitAnonymousFileA(file, (dir.Win() + "id").c_str()));
  // The commit leaves the write position at 3, so these two bytes follow "new" and the file now
  // under its final name reads "newer".
  ASSERT_TRUE(win::WriteFile(file, "er", 2, &n));  // the handle stays open
  win::CloseHandle(file);
  EXPECT_EQ(Names(dir.Win() + "*"), (std::set<std::string>{"ID"}));
  EXPECT_EQ(Read(dir.Win() + "ID"), "newer");
  EXPECT_EQ(win::GetFileAttributesA((dir.Win() + "ID").c_str()) & win::FILE_ATTRIBUTE_HIDDEN, 0u);

  // Dropped without a commit: nothing is left.
  const win::HANDLE dropped = win::CreateAnonymousFileA(dir.Win().c_str());
  ASSERT_NE(dropped, win::INVALID_HANDLE_VALUE);
  win::CloseHandle(dropped);
  EXPECT_EQ(Names(dir.Win() + "*"), (std::set<std::string>{"ID"}));

  // A folder is never replaced by a file.
  ASSERT_TRUE(win::CreateDirectoryA((dir.Win() + "sub").c_str()));
  const win::HANDLE blocked = win::CreateAnonymousFileA(dir.Win().c_str());
  ASSERT_NE(blocked, win::INVALID_HANDLE_VALUE);
  // "SUB" finds the folder "sub" whatever the case. The refused commit leaves the file nameless,
  // so closing its handle is enough to remove it.
  EXPECT_FALSE(win::CommitAnonymousFileA(blocked, (dir.Win() + "SUB").c_str()));
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  win::CloseHandle(blocked);
  EXPECT_EQ(Names(dir.Win() + "*"), (std::set<std::string>{"ID", "sub"}));
}

TEST(WinApiFiles, ACommitSweepsOnlyTheLeftoversOfDeadWriters) {
  Folder dir;
  const std::string dead = dir.Write("kz~1-2.anon", "dead");
  const std::string held = dir.Write("kz~3-4.anon", "held");
  dir.Write("kz~x.other", "not ours");
  // The holder only opens the file and takes no lock; an open handle alone has to spare it from
  // the sweep. It must stay open until the commit is done, since the sweep happens there.
  const win::HANDLE holder = win::CreateFileA(held.c_str(), win::GENERIC_READ, win::OPEN_EXISTING);
  ASSERT_NE(holder, win::INVALID_HANDLE_VALUE);
  const win::HANDLE file = win::CreateAnonymousFileA(dir.Win().c_str());
  ASSERT_NE(file, win::INVALID_HANDLE_VALUE);
  ASSERT_TRUE(win::CommitAnonymousFileA(file, (dir.Win() + "ID").c_str()));
  win::CloseHandle(file);
  win::CloseHandle(holder);
  // Of the two names of the same form only the one nobody held is gone; the third file has another
  // ending and stays although nobody holds it.
  EXPECT_EQ(Names(dir.Win() + "*"), (std::set<std::string>{"ID", "kz~3-4.anon", "kz~x.other"}));
}

// Readers of a replaced file never lock: a commit waits out a reader that
// holds the target open (where the file system cannot replace it at once).
TEST(WinApiFiles, ACommitReplacesATargetThatAReaderHoldsOpen) {
  Folder dir;
  const std::string target = dir.Write("ID", "old");
  // The second pass replaces what the first one left, so the texts differ: a commit that did
  // nothing would leave "nameless" where "named" is expected.
  for (const bool nameless : {true, false}) {
    SCOPED_TRACE(nameless ? "nameless" : "named");
    const std::string text = nameless ? "nameless" : "named";
    const win::HANDLE file = nameless ? win::CreateAnonymousFileA(dir.Win().c_str()) : win::INVALID_HANDLE_VALUE;
    const std::string part = nameless ? std::string() : dir.Write("part", text);
    win::DWORD n = 0;
    if (nameless) {
      ASSERT_NE(file, win::INVALID_HANDLE_VALUE);
      ASSERT_TRUE(win::WriteFile(file, text.data(), static_cast<win::DWORD>(text.size()), &n));
    }
    const win::HANDLE reader = win::CreateFileA(target.c_str(), win::GENERIC_READ, win::OPEN_EXISTING);
    ASSERT_NE(reader, win::INVALID_HANDLE_VALUE);
    // The reader goes away only after 100 ms, so the replacement below starts while the target is
    // still held and has to outlast that time. The thread owns the handle from here on; nothing
    // else may close it.
    std::thread done([reader] {
      win::Sleep(100);
      win::CloseHandle(reader);
    });
    if (nameless) {
      EXPECT_TRUE(win::CommitAnonymousFileA(file, target.c_str())) << win::GetLastError();
      win::CloseHandle(file);
    } else {
      EXPECT_TRUE(win::MoveFileExA(part.c_str(), target.c_str(), win::MOVEFILE_REPLACE_EXISTING))
          << win::GetLastError();
    }
    // Only EXPECT may stand between the start of the thread and this join. A fatal assertion would
    // return early and destroy a joinable thread, which terminates the whole process.
    done.join();
    EXPECT_EQ(Read(target), text);
    EXPECT_EQ(Names(dir.Win() + "*"), (std::set<std::string>{"ID"}));
  }
}

// A reader that shares reading and writing but not deletion, for longer than
// a commit tries: the commit fails and the target keeps its bytes whole. A
// truncate-and-write with an exclusive create fails against that reader too
// (a sharing violation), so no save that could succeed is lost.
TEST(WinApiFiles, AReaderThatRefusesDeletionLongerThanACommitTriesKeepsTheTargetWhole) {
  constexpr unsigned long kRead = 0x80000000, kWrite = 0x40000000;
  constexpr unsigned long kShareRead = 1, kShareWrite = 2;
  constexpr unsigned long kOpenExisting = 3, kCreateAlways = 2;
  Folder dir;
  const std::string target = dir.Write("ID", "old");
  // Leaving out delete sharing is what blocks the replacement. Read sharing is needed too, so that
  // Read can look at the target further down while this handle is still open.
  void* const reader =
      CreateFileW(Wide(target).c_str(), kRead, kShareRead | kShareWrite, nullptr, kOpenExisting, 0, nullptr);
  ASSERT_NE(reader, win::INVALID_HANDLE_VALUE);
  // Share mode 0 asks for sole use, which conflicts with the open reader. The system refuses
  // before it truncates, so the target still holds "old" for the checks that follow.
  void* const exclusive = CreateFileW(Wide(target).c_str(), kWrite, 0, nullptr, kCreateAlways, 0, nullptr);
  EXPECT_EQ(exclusive, win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(win::GetLastError(), win::ERROR_SHARING_VIOLATION);
  // The EXPECT above does not end the test, so a handle that was granted after all is closed here;
  // otherwise it would lock out every later open of the target.
  if (exclusive != win::INVALID_HANDLE_VALUE) win::CloseHandle(exclusive);

  win::ReplacingFile file;
  ASSERT_TRUE(file.Open(target, "XT$"));
  ASSERT_TRUE(file.Write("new", 3));
  // The failed commit must also clear away its own pending file, as the listing shows with the
  // reader still open, and no Discard is called here.
  EXPECT_FALSE(file.Commit());
  EXPECT_EQ(Read(target), "old");
  EXPECT_EQ(Names(dir.Win() + "*"), (std::set<std::string>{"ID"}));
  win::CloseHandle(reader);

  // The same object is opened again after its failed commit, and the text has to be written anew.
  // With the reader gone the replacement succeeds.
  ASSERT_TRUE(file.Open(target, "XT$"));
  ASSERT_TRUE(file.Write("new", 3));
  EXPECT_TRUE(file.Commit()) << win::GetLastError();
  EXPECT_EQ(Read(target), "new");
}

TEST(WinApiFiles, LocksKeepLockersApartButNotReaders) {
  Folder dir;
  const std::string path = dir.Write("lock", "data");
  const win::HANDLE a = win::CreateFileA(path.c_str(), win::GENERIC_READ | win::GENERIC_WRITE, win::OPEN_EXISTING);
  const win::HANDLE b = win::CreateFileA(path.c_str(), win::GENERIC_READ | win::GENERIC_WRITE, win::OPEN_EXISTING);
  ASSERT_NE(a, win::INVALID_HANDLE_VALUE);
  ASSERT_NE(b, win::INVALID_HANDLE_VALUE);
  // Locks belong to a handle, so two handles of one process keep each other out as two processes
  // would. Failing immediately matters: everything runs on one thread, and a waiting request would
  // never return.
  ASSERT_TRUE(win::LockFileEx(a, win::LOCKFILE_EXCLUSIVE_LOCK | win::LOCKFILE_FAIL_IMMEDIATELY));
  // Without the exclusive flag this asks for a shared lock, which the exclusive one held through
  // the other handle refuses.
  EXPECT_FALSE(win::LockFileEx(b, win::LOCKFILE_FAIL_IMMEDIATELY));
  EXPECT_EQ(win::GetLastError(), win::ERROR_LOCK_VIOLATION);
  char buffer[8];
  win::DWORD n = 0;
  // The same handle that was just refused a lock can still read the bytes, which is what lets
  // readers work without locking.
  EXPECT_TRUE(win::ReadFile(b, buffer, sizeof buffer, &n));
  EXPECT_EQ(std::string(buffer, n), "data");
  ASSERT_TRUE(win::UnlockFile(a));
  EXPECT_TRUE(win::LockFileEx(b, win::LOCKFILE_FAIL_IMMEDIATELY));  // shared
  EXPECT_TRUE(win::LockFileEx(a, win::LOCKFILE_FAIL_IMMEDIATELY));
  // Both handles now hold shared locks, so neither can have an exclusive one until the other lets
  // go.
  EXPECT_FALSE(win::LockFileEx(a, win::LOCKFILE_EXCLUSIVE_LOCK | win::LOCKFILE_FAIL_IMMEDIATELY));
  win::CloseHandle(a);
  win::CloseHandle(b);
}

TEST(WinApiFiles, FoldersTakeTheHiddenAttribute) {
  Folder dir;
  const std::string folder = dir.Win() + "PDOXUSRS.NET";
  ASSERT_TRUE(win::CreateDirectoryA(folder.c_str()));
  ASSERT_TRUE(win::SetFileAttributesA(folder.c_str(), win::FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(win::GetFileAttributesA(folder.c_str()), win::FILE_ATTRIBUTE_DIRECTORY | win::FILE_ATTRIBUTE_HIDDEN);
  // Setting the normal attribute clears the hidden one, while the directory bit is a property of
  // the entry and remains.
  ASSERT_TRUE(win::SetFileAttributesA(folder.c_str(), win::FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(win::GetFileAttributesA(folder.c_str()), win::FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(win::SetFileAttributesA((dir.Win() + "missing").c_str(), win::FILE_ATTRIBUTE_HIDDEN));
}

TEST(WinApiFiles, TreeRemovalKeepsReadOnlyFilesAndNeverFollowsLinks) {
  Folder dir, outside;
  const std::string kept = outside.Write("kept.txt");
  ASSERT_TRUE(win::CreateDirectoryA((dir.Win() + "tree").c_str()));
  ASSERT_TRUE(win::CreateDirectoryA((dir.Win() + "tree\\sub").c_str()));
  dir.Write("tree\\sub\\a.txt");
  const std::string readOnly = dir.Write("tree\\ro.txt");
  ASSERT_TRUE(win::SetFileAttributesA(readOnly.c_str(), win::FILE_ATTRIBUTE_READONLY));
  // The system may refuse to make the link, so the result is kept: the rest of the removal is
  // checked either way, and the test is marked as skipped only after that.
  const bool linked =
      CreateSymbolicLinkW(Wide(dir.Win() + "tree\\link").c_str(), Wide(outside.Win()).c_str(), kFolderLink);

  // Keeping the read-only file counts as success, and its parent folder stays with it. The link
  // itself is removed, but the file behind it must still be there.
  EXPECT_TRUE(win::DeleteFolderTreeA((dir.Win() + "tree").c_str(), true, false));
  EXPECT_EQ(Names(dir.Win() + "tree\\*"), (std::set<std::string>{"ro.txt"}));
  EXPECT_EQ(Read(kept), "x");
  if (!linked) GTEST_SKIP() << "no symbolic links here: the link case was not exercised";
  // The folder itself as a link: nothing is deleted through it.
  ASSERT_TRUE(CreateSymbolicLinkW(Wide(dir.Win() + "alias").c_str(), Wide(outside.Win()).c_str(), kFolderLink));
  EXPECT_FALSE(win::DeleteFolderTreeA((dir.Win() + "alias").c_str(), true, true));
  EXPECT_EQ(Read(kept), "x");
}

TEST(WinApiWorkArea, TheUserFolderIsPrivateAndStable) {
  Folder dir;
  const std::string first = win::UserWorkFolderA(dir.Win().c_str());
  ASSERT_FALSE(first.empty()) << win::GetLastError();
  // The given base is followed by a name that starts with "kz-", and the path ends in a separator,
  // ready for a file name.
  EXPECT_EQ(first.rfind(dir.Win() + "kz-", 0), 0u) << first;
  EXPECT_EQ(first.back(), '\\');
  EXPECT_EQ(win::UserWorkFolderA(dir.Win().c_str()), first);
  EXPECT_EQ(win::GetFileAttributesA(first.c_str()) & win::FILE_ATTRIBUTE_DIRECTORY, win::FILE_ATTRIBUTE_DIRECTORY);
  // A file taking the name: a folder of the process's own serves instead.
  Folder other;
  // Cuts the bare folder name out of the path by dropping the base in front and the one separator
  // at the end. The name does not depend on the base, so a file planted under it in another folder
  // is sure to collide.
  const std::string planted = first.substr(dir.Win().size(), first.size() - dir.Win().size() - 1);
  other.Write(planted, "planted");
  const std::string fallback = win::UserWorkFolderA(other.Win().c_str());
  ASSERT_FALSE(fallback.empty());
  EXPECT_EQ(fallback.rfind(other.Win() + planted + "-", 0), 0u) << fallback;
  // The fallback is as stable as the regular folder: a second call returns the same path instead
  // of making another folder.
  EXPECT_EQ(win::UserWorkFolderA(other.Win().c_str()), fallback);
}

TEST(WinApiModules, SystemModulesLoadBehindTheTestSwitches) {
  const win::HMODULE shell = win::LoadLibraryA("SHLWAPI.DLL");
  ASSERT_NE(shell, nullptr);
  EXPECT_NE(win::GetProcAddress(shell, "PathFileExistsW"), nullptr);
  EXPECT_EQ(win::GetProcAddress(shell, "NoSuchExport"), nullptr);
  // The switch takes the module name in lower case and without its extension, although it was
  // loaded as "SHLWAPI.DLL"; both forms mean the same module.
  win::testing::RemoveFunction("shlwapi", "PathFileExistsW");
  EXPECT_EQ(win::GetProcAddress(shell, "PathFileExistsW"), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_PROC_NOT_FOUND);
  win::testing::RemoveModule("shlwapi.dll");
  EXPECT_EQ(win::LoadLibraryA("shlwapi"), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_MOD_NOT_FOUND);
  // Removing a module also silences a handle obtained earlier, even for a function that was not
  // removed by itself.
  EXPECT_EQ(win::GetProcAddress(shell, "PathIsRelativeW"), nullptr);
  win::testing::RestoreModules();
  // The old handle answers again after the restore, so it was only hidden by the switches and
  // never released by them.
  EXPECT_NE(win::GetProcAddress(shell, "PathFileExistsW"), nullptr);
  EXPECT_TRUE(win::FreeLibrary(shell));
  EXPECT_EQ(win::LoadLibraryA("kz-no-such-module.dll"), nullptr);
  // The free-space query keeps its own entry, whatever kernel32 holds.
  const win::HMODULE kernel = win::LoadLibraryA("KERNEL32.DLL");
  EXPECT_EQ(win::ProcEntryOf(win::GetProcAddress(kernel, "GetDiskFreeSpaceA")), &win::GetDiskFreeSpaceAEntry());
}

// Nothing in this program installs the display model before this test does.
TEST(WinApiDisplay, TheSystemAnswersUntilATestInstallsTheModel) {
  const win::HMONITOR primary = win::MonitorFromWindow(win::GetDesktopWindow(), win::MONITOR_DEFAULTTOPRIMARY);
  ASSERT_NE(primary, nullptr);
  win::MONITORINFO info;
  ASSERT_TRUE(win::GetMonitorInfoA(primary, &info));
  EXPECT_EQ(info.dwFlags, win::MONITORINFOF_PRIMARY);
  EXPECT_EQ(info.rcMonitor.right - info.rcMonitor.left, win::GetSystemMetrics(win::SM_CXSCREEN));
  // The left and top edges belong to the monitor's rectangle, the right and bottom ones do not, so
  // this corner is a point that surely lies on it. With the null default a miss would show as
  // nullptr.
  EXPECT_EQ(win::MonitorFromPoint({info.rcMonitor.left, info.rcMonitor.top}, win::MONITOR_DEFAULTTONULL), primary);
  std::vector<win::HMONITOR> listed;
  win::EnumDisplayMonitors(
      nullptr, nullptr,
      [](win::HMONITOR m, win::HDC, win::RECT*, win::LPARAM data) {
        // A lambda without captures converts to the plain callback the call expects, so the vector
        // travels through the LPARAM. Returning true keeps the enumeration going to the last
        // monitor.
        reinterpret_cast<std::vector<win::HMONITOR>*>(data)->push_back(m);
        return true;
      },
      reinterpret_cast<win::LPARAM>(&listed));
  EXPECT_EQ(static_cast<int>(listed.size()), win::GetSystemMetrics(win::SM_CMONITORS));
  EXPECT_NE(std::find(listed.begin(), listed.end(), primary), listed.end());
  const win::HDC dc = win::GetDC(nullptr);
  ASSERT_NE(dc, nullptr);
  const int screenDpi = win::GetDeviceCaps(dc, win::LOGPIXELSX);
  EXPECT_EQ(win::ReleaseDC(nullptr, dc), 1);
  EXPECT_GT(screenDpi, 0);

  // The real shcore.dll through the module table, not the emulated one; for
  // this DPI-unaware thread it reports the screen's DPI.
  win::FARPROC emulatedGetDpi = nullptr;
  // Takes the emulated function's address straight from its export table, without loading
  // anything, to tell the two implementations apart before and after the switch.
  for (const auto& module : win::DpiModules())
    for (const auto& e : module.exports)
      if (e.name == "GetDpiForMonitor") emulatedGetDpi = e.address;
  ASSERT_NE(emulatedGetDpi, nullptr);
  const win::HMODULE shcore = win::LoadLibraryA("shcore.dll");
  ASSERT_NE(shcore, nullptr);
  const auto getDpi = reinterpret_cast<win::GetDpiForMonitorFn>(win::GetProcAddress(shcore, "GetDpiForMonitor"));
  ASSERT_NE(getDpi, nullptr);
  EXPECT_NE(reinterpret_cast<win::FARPROC>(getDpi), emulatedGetDpi);
  win::UINT x = 0, y = 0;
  ASSERT_EQ(getDpi(primary, win::MDT_EFFECTIVE_DPI, &x, &y), win::S_OK);
  EXPECT_EQ(x, static_cast<win::UINT>(screenDpi));
  EXPECT_EQ(y, x);
  RecordProperty("primary_width", info.rcMonitor.right - info.rcMonitor.left);
  RecordProperty("monitors", static_cast<int>(listed.size()));
  RecordProperty("effective_dpi", static_cast<int>(x));
  win::FreeLibrary(shcore);

  // A test's switch puts the model and the emulated modules in front.
  win::testing::ResetDisplay();
  EXPECT_EQ(win::GetSystemMetrics(win::SM_CXSCREEN), 1920);
  const win::HMODULE emulatedShcore = win::LoadLibraryA("shcore.dll");
  EXPECT_EQ(win::GetProcAddress(emulatedShcore, "GetDpiForMonitor"), emulatedGetDpi);
}

TEST(WinApiDisk, FiguresOfFoldersOnly) {
  Folder dir;
  const std::string file = dir.Write("f");
  win::DWORD spc = 0, bps = 0, freeClusters = 0, total = 0;
  ASSERT_TRUE(win::GetDiskFreeSpaceA(dir.Win().c_str(), &spc, &bps, &freeClusters, &total));
  // Sectors per cluster times bytes per sector is the cluster size, for example 8 * 512 = 4096
  // bytes.
  EXPECT_GT(spc * bps, 0u);
  EXPECT_GT(total, 0u);
  win::ULONGLONG caller = 0, all = 0, allFree = 0;
  ASSERT_TRUE(win::GetDiskFreeSpaceExA(dir.Win().c_str(), &caller, &all, &allFree));
  // Disk quotas can leave the caller less than the volume holds, so only the upper bound is
  // certain.
  EXPECT_LE(caller, all);
  // The two refusals differ: a path that exists but is a file is reported as not a directory, a
  // path that does not exist as not found.
  EXPECT_FALSE(win::GetDiskFreeSpaceA(file.c_str(), &spc, &bps, &freeClusters, &total));
  EXPECT_EQ(win::GetLastError(), win::ERROR_DIRECTORY);
  EXPECT_FALSE(win::GetDiskFreeSpaceA((dir.Win() + "missing").c_str(), &spc, &bps, &freeClusters, &total));
  EXPECT_EQ(win::GetLastError(), win::ERROR_PATH_NOT_FOUND);
}

TEST(WinApiSystem, ProcessFiguresAndOtherCodePages) {
  char buffer[win::MAX_PATH];
  const win::DWORD n = win::GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  const std::string exe(buffer, n);
  // The last backslash byte is a real separator, because the ASCII file name after it has no
  // two-byte characters. The test depends on the name of its executable, so renaming the program
  // breaks it.
  EXPECT_EQ(exe.substr(exe.rfind('\\') + 1), "platform_winapi_test.exe");
  const auto own = win::native::OwnArgumentsUtf8(__argc, __argv);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->size(), static_cast<size_t>(__argc));
  const char* const foreign[] = {"prog", "not-this-process"};
  // Arguments that are not those this process was started with give no value, so the caller learns
  // that they were not converted.
  EXPECT_FALSE(win::native::OwnArgumentsUtf8(2, foreign));
  EXPECT_FALSE(win::native::AppDataFolderUtf8().empty());

  std::size_t at = 0;
  char32_t character = 0;
  // 0xE9 is é in code page 1252 and becomes the two bytes C3 A9 in UTF-8.
  EXPECT_EQ(win::native::ConvertFromCodePage(1252, true, "caf\xE9", &at, &character), "caf\xC3\xA9");
  // With false the same text is refused, and the call reports where and what: offset 3, just after
  // "caf", and the character it had decoded there.
  EXPECT_FALSE(win::native::ConvertFromCodePage(1252, false, "caf\xE9", &at, &character));
  EXPECT_EQ(at, 3u);
  EXPECT_EQ(character, U'\u00E9');
  // The lead byte at offset 2 has no trail byte, so no character can be named. The 0 expected
  // below also shows that the é left by the previous call is overwritten.
  EXPECT_FALSE(win::native::ConvertFromCodePage(932, true, "ab\x82", &at, &character));
  EXPECT_EQ(at, 2u);
  EXPECT_EQ(character, 0u);
  EXPECT_FALSE(win::native::HasCodePage(12345));
}

TEST(WinApiSystem, BothSystemMD5ProvidersGiveTheSameDigest) {
  // Lengths about the 64-byte block and its 56-byte padding limit, and a
  // megabyte.
  std::string bytes;
  // A fixed seed gives the same bytes on every run, so a mismatch can be reproduced.
  std::mt19937 random(7);
  for (int i = 0; i < (1 << 20) + 3; ++i) bytes += static_cast<char>(random());
  // MD5 appends one marker byte and an eight-byte length: 55 + 1 + 8 = 64 still fits one block,
  // while 56 needs a second. 119 and 120 are the same edge one block later, and the full text ends
  // three bytes into a block.
  for (const size_t n : {size_t{0}, size_t{1}, size_t{55}, size_t{56}, size_t{63}, size_t{64}, size_t{65}, size_t{119},
                         size_t{120}, size_t{128}, bytes.size()}) {
    const std::string_view part(bytes.data(), n);
    EXPECT_EQ(win::ComputeMD5(part), win::testing::ComputeMD5WithCryptographyApi(part)) << n;
  }
  // Two providers could agree on a wrong result, so the first and last bytes of the published
  // digest of "abc" are checked as well.
  const win::MD5Digest abc = win::ComputeMD5("abc");
  EXPECT_EQ(abc[0], 0x90);
  EXPECT_EQ(abc[15], 0x72);
}
