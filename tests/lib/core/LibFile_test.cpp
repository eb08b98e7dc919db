#include "lib/core/LibFile.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/vcl/Forms.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win/Windows.h"
#include "tests/support/TestSupport.h"

using kztest::ScratchFolder;
using kztest::Sjis;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> Entries(const std::string& native) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(native)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The variable that names the temporary folder, and a native folder in the
// form it takes.
#ifdef _WIN32
constexpr const char* kTempVariable = "TMP";
std::string TempValue(std::string native) {
  std::replace(native.begin(), native.end(), '/', '\\');
  return native;
}
#else
constexpr const char* kTempVariable = "TMPDIR";
std::string TempValue(std::string native) { return native; }
#endif

// The variable as given for the object's lifetime; the C library's time zone
// follows it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value)
      : env_(std::make_unique<kztest::ScopedEnv>(name, value)) {
    tzset();
  }
  ~ScopedEnv() {
    env_.reset();
    tzset();
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::unique_ptr<kztest::ScopedEnv> env_;
};

}  // namespace

TEST(LibFile, TrailingBackslash) {
  const std::string hyo = Sjis("表");
  struct Case {
    std::string path;
    bool add;
    std::string want;
  } cases[] = {
      {"C:\\DATA", true, "C:\\DATA\\"},
      {"C:\\DATA\\", true, "C:\\DATA\\"},
      {"", true, "\\"},
      {"C:\\DATA\\\\\\", false, "C:\\DATA"},
      {"C:\\DATA", false, "C:\\DATA"},
      {"\\", false, ""},
      {"C:\\" + hyo, true, "C:\\" + hyo + "\\"},
      {"C:\\" + hyo, false, "C:\\" + hyo},
      {"C:\\" + hyo + "\\\\", false, "C:\\" + hyo},
  };
  for (const Case& c : cases) EXPECT_EQ(TrailingBackslash(c.path, c.add), c.want) << c.path << " " << c.add;
}

TEST(LibFile, FolderExistsAndLongPath) {
  ScratchFolder dir;
  dir.MakeDir("Data");
  dir.Write("Data/TreeMst.DB");
  EXPECT_TRUE(FolderExists(dir.Win() + "DATA"));
  EXPECT_TRUE(FolderExists(dir.Win() + "data\\"));
  EXPECT_FALSE(FolderExists(dir.Win() + "data\\treemst.db"));
  EXPECT_FALSE(FolderExists(dir.Win() + "missing"));
  EXPECT_EQ(GetLongPath(dir.Win() + "DATA\\TREEMST.DB"), dir.Win() + "Data\\TreeMst.DB");
  EXPECT_EQ(GetLongPath(dir.Win() + "data\\missing.db"), dir.Win() + "data\\missing.db");
  EXPECT_EQ(GetLongPath(""), "");
}

TEST(LibFile, SystemTempFolderAndWorkFolder) {
#ifdef _WIN32
  const std::string root = "C:";
#else
  const std::string root;
#endif
  {
    ScopedEnv env(kTempVariable, TempValue(root + "/var/tmp"));
    EXPECT_EQ(SystemTempFolder(), root + "\\var\\tmp\\");
  }
  {
    // A temporary path that does not fit 260 bytes: the executable's folder.
    ScopedEnv env(kTempVariable, TempValue(root + "/" + std::string(300, 'x')));
    EXPECT_EQ(SystemTempFolder(), ExtractFilePath(Application->ExeName()));
  }

  // A mode on POSIX; on Windows the folder's owner and access list, which
  // the realisation checks on every call.
  const auto ownersAlone = [](const std::string& folder) {
#ifdef _WIN32
    return fs::is_directory(folder);
#else
    return (fs::status(folder).permissions() & fs::perms::all) == fs::perms::owner_all;
#endif
  };
  ScratchFolder dir;
  win::testing::SetModuleFileName(dir.Win() + "KZTYPEGEN");
  const std::string area = kztest::UserArea(dir.Native());
  // The choice of the base is fixed at the first call, so each case runs in a child.
  EXPECT_EXIT(
      {
        ScopedEnv env(kTempVariable, TempValue(dir.Native()));
        const bool made = WorkFolder() == *win::WindowsPath(area + "/") && ownersAlone(area);
        fs::remove(area);  // made again when gone
        std::exit(made && WorkFolder() == *win::WindowsPath(area + "/") && fs::is_directory(area) ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        ScopedEnv env(kTempVariable, TempValue(dir.Native() + "/missing"));
        std::exit(WorkFolder().empty() ? 0 : 1);  // never a folder that is not the user's own
      },
      testing::ExitedWithCode(0), "");
  dir.MakeDir("Temp");
  const std::string tempArea = kztest::UserArea(dir.Native() + "/Temp");
  EXPECT_EXIT(
      {
        const bool first = WorkFolder() == *win::WindowsPath(tempArea + "/");
        fs::remove_all(dir.Native() + "/Temp");
        std::exit(first && WorkFolder().empty() ? 0 : 1);  // the base stays "Temp"
      },
      testing::ExitedWithCode(0), "");
}

// A name planted where the user's folder goes neither blocks nor steers a
// run: the process gets a fresh folder of its own, removed when it ends.
TEST(LibFile, APlantedWorkFolderIsNeverUsed) {
#ifdef _WIN32
  GTEST_SKIP() << "the plants are POSIX's: modes, owners, symbolic links, and a forked child";
#else
  struct Plant {
    const char* what;
    std::function<void(const std::string& area, const std::string& elsewhere)> make;
  };
  const Plant plants[] = {
      {"a folder others may write",
       [](const std::string& a, const std::string&) {
         fs::create_directory(a);
         fs::permissions(a, fs::perms::all);
       }},
      {"a link to a folder", [](const std::string& a, const std::string& e) { fs::create_directory_symlink(e, a); }},
      {"a plain file", [](const std::string& a, const std::string&) { std::ofstream(a) << "x"; }},
      {"another user's folder",
       [](const std::string& a, const std::string&) {
         fs::create_directory(a);
         fs::permissions(a, fs::perms::owner_all);
         if (chown(a.c_str(), 65534, 65534) != 0) fs::permissions(a, fs::perms::group_read, fs::perm_options::add);
       }},
  };
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.what);
    ScratchFolder dir;
    const std::string area = kztest::UserArea(dir.Native()), elsewhere = dir.MakeDir("elsewhere");
    fs::permissions(elsewhere, fs::perms::owner_all);
    plant.make(area, elsewhere);
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("TMPDIR", dir.Native().c_str(), 1);
      win::testing::SetModuleFileName(dir.Win() + "KZTYPEGEN");
      const std::string work = WorkFolder();
      const auto native = win::NativePath(work);
      struct stat st;
      const bool own = native && native->rfind(area + "-", 0) == 0 && lstat(native->c_str(), &st) == 0 &&
                       S_ISDIR(st.st_mode) && (st.st_mode & 0777) == 0700 && st.st_uid == geteuid();
      const bool kept = WorkFolder() == work && CreateTempFile(work, "XT$", ".$$$") != "";
      std::exit(own && kept ? 0 : 1);  // exit handlers remove the folder
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(fs::is_empty(elsewhere));  // the planted target got nothing
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.Native())) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"elsewhere", fs::path(area).filename()}));  // its own folder went with it
  }
#endif
}

TEST(LibFile, CreateTempFileAndNewTempName) {
  ScratchFolder dir;
  EXPECT_EQ(CreateTempFile(dir.Win() + "missing\\", "XT$", ".$$$"), "");
  EXPECT_TRUE(Entries(dir.Native()).empty());

  const std::string name = CreateTempFile(dir.Win(), "XT$", ".$$$");
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(name.substr(0, dir.Win().size() + 3), dir.Win() + "XT$");
  EXPECT_EQ(name.substr(name.size() - 4), ".$$$");
  const auto entries = Entries(dir.Native());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(dir.Win() + entries[0], name);
  EXPECT_EQ(fs::file_size(dir.Native() + "/" + entries[0]), 0u);

  const std::string plain = CreateTempFile(dir.Win(), "PDX", "");
  EXPECT_EQ(plain.substr(plain.size() - 4), ".tmp");
  EXPECT_EQ(Entries(dir.Native()).size(), 2u);
  // The extension the file has already: kept, not taken for a file in the way.
  const std::string same = CreateTempFile(dir.Win(), "PDX", ".tmp");
  EXPECT_EQ(FileStamp(same), FileStamp(same));
  EXPECT_NE(FileStamp(same), -1);
  win::DeleteFileA(same.c_str());

  const std::string fresh = NewTempName(dir.Win(), "PDX", "");
  EXPECT_FALSE(fresh.empty());
  EXPECT_EQ(Entries(dir.Native()).size(), 2u);
  EXPECT_EQ(FileStamp(fresh), -1);
}

TEST(LibFile, CreateTempFileSkipsNamesThatAreTaken) {
  ScratchFolder dir;
  dir.Write("XT$1230.$$$", "taken");
  dir.Write("xt$1231.$$$", "taken, in another case");
  dir.MakeDir("XT$1232.$$$");  // a folder is no file, but the name is taken all the same
  win::testing::SetNextTempNumber(0x1230);
  const std::string name = CreateTempFile(dir.Win(), "XT$", ".$$$");
  win::testing::SetNextTempNumber(0);
  EXPECT_EQ(name, dir.Win() + "XT$1233.$$$");
  EXPECT_EQ(Entries(dir.Native()),
            (std::vector<std::string>{"XT$1230.$$$", "XT$1232.$$$", "XT$1233.$$$", "xt$1231.$$$"}));
}

TEST(LibFile, PrepareAndDeleteFolders) {
  ScratchFolder dir;
  const std::string work = dir.Win() + "work";
  PrepareFolder(work, faHidden, false);
  EXPECT_TRUE(FolderExists(work));
  dir.Write("work/a.txt", "a");
  dir.MakeDir("work/sub/deeper");
  dir.Write("work/sub/deeper/b.txt", "b");

  DeleteFolderTree(work, false, true);  // files only; the folder cannot go
  EXPECT_EQ(Entries(dir.Native() + "/work"), (std::vector<std::string>{"sub"}));

  dir.Write("work/c.txt", "c");
  PrepareFolder(work + "\\", faHidden, true);  // emptied, kept
  EXPECT_TRUE(FolderExists(work));
  EXPECT_TRUE(Entries(dir.Native() + "/work").empty());
  dir.MakeDir("work/sub");
  DeleteFolderTree(work, true, true);
  EXPECT_FALSE(FolderExists(work));

  DeleteFolderTree(dir.Win() + "missing", true, true);  // nothing to do
  DeleteFolderTree("\\", true, true);                   // never the root
  EXPECT_TRUE(fs::exists(dir.Native()));
}

TEST(LibFile, DeleteFolderTreeNeverFollowsLinks) {
#ifdef _WIN32
  GTEST_SKIP()
      << "made with symlink(); WinApiFiles.TreeRemovalKeepsReadOnlyFilesAndNeverFollowsLinks has Windows' links";
#else
  ScratchFolder dir;
  const std::string work = dir.Win() + "work";
  PrepareFolder(work, faHidden, false);
  // A link to a folder outside is removed, never followed.
  dir.MakeDir("outside");
  dir.Write("outside/keep.txt", "k");
  ASSERT_EQ(symlink((dir.Native() + "/outside").c_str(), (dir.Native() + "/work/link").c_str()), 0);
  DeleteFolderTree(work, true, true);
  EXPECT_FALSE(FolderExists(work));
  EXPECT_EQ(Entries(dir.Native() + "/outside"), (std::vector<std::string>{"keep.txt"}));

  // A path that is itself a link deletes nothing, as when the folder was
  // swapped for a link after it was made.
  ASSERT_EQ(symlink((dir.Native() + "/outside").c_str(), (dir.Native() + "/swapped").c_str()), 0);
  DeleteFolderTree(dir.Win() + "swapped", true, true);
  EXPECT_EQ(Entries(dir.Native() + "/outside"), (std::vector<std::string>{"keep.txt"}));
#endif
}

TEST(LibFile, SaveTextFile) {
  ScratchFolder dir;
  SaveTextFile(dir.Win() + "empty.txt", "");
  EXPECT_EQ(fs::file_size(dir.Native() + "/empty.txt"), 0u);

  const std::string text = "0123456789ABCDEF0123456789ABCDEF" + Sjis("表");  // no line break added
  SaveTextFile(dir.Win() + "id.txt", "longer text to be replaced");
  SaveTextFile(dir.Win() + "ID.TXT", text);
  std::ifstream in(dir.Native() + "/id.txt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);

  try {
    SaveTextFile(dir.Win() + "missing\\x.txt", "x");
    FAIL() << "no error";
  } catch (const EInOutError& e) {
#ifdef _WIN32
    EXPECT_EQ(e.ErrorCode, win::ERROR_PATH_NOT_FOUND);  // the system's code for a missing folder
#else
    EXPECT_EQ(e.ErrorCode, win::ERROR_FILE_NOT_FOUND);
#endif
    EXPECT_NE(e.Message().find("x.txt"), std::string::npos);
  }
  EXPECT_THROW(SaveTextFile(dir.Win(), "x"), EInOutError);  // a folder
}

TEST(LibFile, FileStampPacksLocalTime) {
#ifndef _WIN32
  ScopedEnv tz("TZ", "JST-9");
#endif
  ScratchFolder dir;
  const std::string file = dir.Write("TREEMST.DB", "x");
  dir.MakeDir("folder");

  kztest::SetMTime(file, 1709214358);  // 2024-02-29 13:45:58 UTC = 22:45:58 JST
  const std::int32_t stamp = FileStamp(dir.Win() + "treemst.db");
#ifdef _WIN32
  // Windows takes the offset from the system's time zone, not from TZ: the
  // fields are those of the local time the system gives for that instant.
  const auto ticks = static_cast<std::uint64_t>((1709214358LL + 11644473600LL) * 10000000LL);
  const win::FILETIME utc{static_cast<win::DWORD>(ticks), static_cast<win::DWORD>(ticks >> 32)};
  win::FILETIME local;
  ASSERT_TRUE(win::FileTimeToLocalFileTime(&utc, &local));
  const std::int64_t localTicks = (std::int64_t{local.dwHighDateTime} << 32) | local.dwLowDateTime;
  const std::time_t localSeconds = static_cast<std::time_t>(localTicks / 10000000 - 11644473600LL);
  std::tm t{};
  ASSERT_TRUE(gmtime_s(&t, &localSeconds) == 0);
  EXPECT_EQ(stamp, static_cast<std::int32_t>(
                       ((static_cast<std::uint32_t>(t.tm_year - 80) << 9 |
                         static_cast<std::uint32_t>(t.tm_mon + 1) << 5 | static_cast<std::uint32_t>(t.tm_mday))
                        << 16) |
                       (static_cast<std::uint32_t>(t.tm_hour) << 11 | static_cast<std::uint32_t>(t.tm_min) << 5 |
                        static_cast<std::uint32_t>(t.tm_sec / 2))));
#else
  EXPECT_EQ(stamp, static_cast<std::int32_t>(((44u << 9 | 2u << 5 | 29u) << 16) | (22u << 11 | 45u << 5 | 29u)));
#endif
  kztest::SetMTime(file, 1709214359);  // within the same two-second step
  EXPECT_EQ(FileStamp(dir.Win() + "TREEMST.DB"), stamp);
  kztest::SetMTime(file, 1709214360);
  EXPECT_NE(FileStamp(dir.Win() + "TREEMST.DB"), stamp);

  kztest::SetMTime(file, 0);  // 1970: cannot be packed
  EXPECT_EQ(FileStamp(dir.Win() + "TREEMST.DB"), -1);
  EXPECT_EQ(FileStamp(dir.Win() + "missing.db"), -1);
  EXPECT_EQ(FileStamp(dir.Win() + "folder"), -1);
  EXPECT_EQ(FileStamp(dir.Win()), -1);
  EXPECT_EQ(FileStamp(""), -1);
}

TEST(LibFile, WaitProcessingMessagesSleepsInSlices) {
  std::vector<int> events;  // positive: a slice slept; 0: a message handled
  win::testing::SetSleepHook([&](win::DWORD ms) {
    events.push_back(static_cast<int>(ms));
    Application->PostMessage([&] { events.push_back(0); });
  });
  Application->PostMessage([&] { events.push_back(0); });
  WaitProcessingMessages(0);
  WaitProcessingMessages(-5);
  EXPECT_TRUE(events.empty());
  WaitProcessingMessages(250);
  EXPECT_EQ(events, (std::vector<int>{0, 100, 0, 100, 0, 50}));
  win::testing::SetSleepHook(nullptr);
  Application->ProcessMessages();
}
