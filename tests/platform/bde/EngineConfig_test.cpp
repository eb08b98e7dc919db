#include "platform/bde/EngineConfig.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/win/ReplacingFile.h"
#include "platform/win/Windows.h"
#include "tests/support/TestSupport.h"

using kztest::ScratchFolder;
using kztest::Sjis;

namespace {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) saved_ = old;
    kztest::SetEnv(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  ~ScopedEnv() { kztest::SetEnv(name_, had_ ? std::optional<std::string>(saved_) : std::nullopt); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::string saved_;
  bool had_ = false;
};

const char kSample[] =
    "# engine configuration\n"
    "[\\System\\INIT]\n"
    "SHAREDMEMLOCATION=\n"
    "SHAREDMEMSIZE = 2048\n"
    "LOCAL SHARE=FALSE\n"
    "[\\Databases\\KZDATA]\n"
    "PATH = /srv/kz/data\n"
    "DEFAULT DRIVER = PARADOX\n"
    "[\\Databases\\Archive]\n"
    "PATH=/srv/kz/archive\n"
    "[\\Databases\\KZDATA\\DB INFO]\n"
    "TYPE=STANDARD\n";

// Opens path read-write and sets the setting name; the first failing result.
bde::DBIResult Set(const char* path, const std::string& name, const std::string& value) {
  bde::hDBICur cur = nullptr;
  bde::DBIResult r = bde::DbiOpenCfgInfoList(nullptr, bde::dbiREADWRITE, bde::cfgPersistent, path, &cur);
  if (r != bde::DBIERR_NONE) return r;
  bde::CFGDesc d;
  while ((r = bde::DbiGetNextRecord(cur, bde::dbiNOLOCK, &d)) == bde::DBIERR_NONE && name != d.szNodeName) {
  }
  if (r == bde::DBIERR_NONE) {
    std::snprintf(d.szValue, sizeof d.szValue, "%s", value.c_str());
    r = bde::DbiModifyRecord(cur, &d, true);
  }
  bde::DbiCloseCursor(&cur);
  return r;
}

constexpr int kWriterThreads = 2, kWriterRounds = 30;

// One writer process of SimultaneousWritersNeverTearTheFile: its threads
// change their own settings over and over, into nameless new files or, in
// odd processes, named ones. The first failure's result, or DBIERR_NONE
// when every change took.
bde::DBIResult RunWriter(int process) {
  win::testing::SetAnonymousFiles(process % 2 == 0);
  std::atomic<bde::DBIResult> failure{bde::DBIERR_NONE};
  std::vector<std::thread> threads;
  for (int t = 0; t < kWriterThreads; ++t)
    threads.emplace_back([&failure, process, t] {
      const std::string name = "K" + std::to_string(process) + std::to_string(t);
      for (int round = 0; round < kWriterRounds; ++round)
        if (const bde::DBIResult r = Set("\\System\\INIT", name, "value-" + std::to_string(round));
            r != bde::DBIERR_NONE) {
          bde::DBIResult none = bde::DBIERR_NONE;
          failure.compare_exchange_strong(none, r);
        }
    });
  for (auto& th : threads) th.join();
  return failure;
}

#ifdef _WIN32
// Windows has no fork: the test starts this program again with the writer's
// number in KZ_CFG_WRITER, and the writer runs before any test would.
const bool writerChild = [] {
  const char* number = std::getenv("KZ_CFG_WRITER");
  if (number == nullptr || *number == '\0') return false;
  bde::DBIResult r = bde::DbiInit(nullptr);
  if (r == bde::DBIERR_NONE) r = RunWriter(std::atoi(number));
  if (r != bde::DBIERR_NONE) std::fprintf(stderr, "writer %s: result %d\n", number, static_cast<int>(r));
  std::exit(r == bde::DBIERR_NONE ? 0 : 1);
}();
#endif

class EngineConfig : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(bde::DbiInit(nullptr), bde::DBIERR_NONE); }
  void TearDown() override {
    while (bde::DbiExit() == bde::DBIERR_NONE) {
    }
    bde::testing::SetLockWait(-1);
  }

  std::string Read() const { return kztest::ReadFile(file_); }

  // "NAME=VALUE" for a setting, "NAME\" for a child node; the open's result
  // when it fails.
  static std::vector<std::string> List(const char* path, bde::DBIResult* openResult = nullptr) {
    bde::hDBICur cur = nullptr;
    const bde::DBIResult r = bde::DbiOpenCfgInfoList(nullptr, bde::dbiREADONLY, bde::cfgPersistent, path, &cur);
    if (openResult) *openResult = r;
    std::vector<std::string> out;
    if (r != bde::DBIERR_NONE) return out;
    bde::CFGDesc d;
    while (bde::DbiGetNextRecord(cur, bde::dbiNOLOCK, &d) == bde::DBIERR_NONE)
      out.push_back(std::string(d.szNodeName) + (d.bHasSubnodes ? "\\" : "=" + std::string(d.szValue)));
    EXPECT_EQ(bde::DbiCloseCursor(&cur), bde::DBIERR_NONE);
    EXPECT_EQ(cur, nullptr);
    return out;
  }

  ScratchFolder dir_;
  std::string file_ = dir_.Native() + "/bde.cfg";
  ScopedEnv env_{"KZ_BDE_CONFIG", file_.c_str()};
};

}  // namespace

TEST_F(EngineConfig, ListsANodesSettingsThenItsChildren) {
  dir_.Write("bde.cfg", kSample);
  EXPECT_EQ(List("\\System\\INIT"),
            (std::vector<std::string>{"SHAREDMEMLOCATION=", "SHAREDMEMSIZE=2048", "LOCAL SHARE=FALSE"}));
  EXPECT_EQ(List("\\SYSTEM\\init"), List("\\System\\INIT"));  // paths match without regard to case
  EXPECT_EQ(List("\\System"), (std::vector<std::string>{"INIT\\"}));
  EXPECT_EQ(List("\\Databases"), (std::vector<std::string>{"KZDATA\\", "Archive\\"}));
  EXPECT_EQ(List("\\Databases\\KZDATA"),
            (std::vector<std::string>{"PATH=/srv/kz/data", "DEFAULT DRIVER=PARADOX", "DB INFO\\"}));
  EXPECT_EQ(List("\\"), (std::vector<std::string>{"System\\", "Databases\\"}));
  for (const char* missing : {"\\System\\INIT\\X", "\\Nothing", "\\System\\\\INIT", ""}) {
    bde::DBIResult r = 0;
    List(missing, &r);
    EXPECT_EQ(r, bde::DBIERR_OBJNOTFOUND) << missing;
  }

  // A cursor starts again at DbiSetToBegin and says where its list ends.
  bde::hDBICur cur = nullptr;
  ASSERT_EQ(bde::DbiOpenCfgInfoList(nullptr, bde::dbiREADWRITE, bde::cfgPersistent, "\\System", &cur),
            bde::DBIERR_NONE);
  bde::CFGDesc d;
  EXPECT_EQ(bde::DbiGetNextRecord(cur, bde::dbiNOLOCK, &d), bde::DBIERR_NONE);
  EXPECT_EQ(d.iDataType, bde::kCfgTypeText);
  EXPECT_EQ(bde::DbiGetNextRecord(cur, bde::dbiNOLOCK, &d), bde::DBIERR_EOF);
  EXPECT_EQ(bde::DbiModifyRecord(cur, &d, true), bde::DBIERR_NOCURRREC);
  EXPECT_EQ(bde::DbiSetToBegin(cur), bde::DBIERR_NONE);
  EXPECT_EQ(bde::DbiGetNextRecord(cur, bde::dbiNOLOCK, &d), bde::DBIERR_NONE);
  EXPECT_STREQ(d.szNodeName, "INIT");
  EXPECT_EQ(bde::DbiModifyRecord(cur, &d, true), bde::DBIERR_INVALIDPARAM);  // a node has no value
  EXPECT_EQ(bde::DbiCloseCursor(&cur), bde::DBIERR_NONE);
}

TEST_F(EngineConfig, AChangeRewritesOnlyItsValueAndKeepsTheFilesShape) {
  const std::string text = std::string("\xEF\xBB\xBF") +
                           "; kept\r\n[\\System\\INIT]\r\n  SHAREDMEMSIZE =\t2048 \t\r\nSHAREDMEMLOCATION=\r\nX=1";
  dir_.Write("bde.cfg", text);
#ifndef _WIN32
  chmod(file_.c_str(), 0640);
  const std::string link = dir_.Native() + "/link.cfg";
  ASSERT_EQ(symlink("bde.cfg", link.c_str()), 0);
  ScopedEnv viaLink("KZ_BDE_CONFIG", link.c_str());
#endif
  dir_.Write("bde.cfg.new", "[half written by a writer that was killed");

  EXPECT_EQ(Set("\\System\\INIT", "SHAREDMEMSIZE", "8192"), bde::DBIERR_NONE);
  EXPECT_EQ(Set("\\System\\INIT", "X", Sjis("表示")), bde::DBIERR_NONE);
  EXPECT_EQ(Read(), std::string("\xEF\xBB\xBF") +
                        "; kept\r\n[\\System\\INIT]\r\n  SHAREDMEMSIZE =\t8192 \t\r\nSHAREDMEMLOCATION=\r\nX=表示");
  EXPECT_EQ(List("\\System\\INIT"),
            (std::vector<std::string>{"SHAREDMEMSIZE=8192", "SHAREDMEMLOCATION=", "X=" + Sjis("表示")}));

#ifndef _WIN32  // a symbolic link and a file mode: POSIX's
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link is kept, its target rewritten";
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
#endif
  EXPECT_FALSE(std::filesystem::exists(file_ + ".new"));
}

TEST_F(EngineConfig, AKilledWritersLeftoverGoesWhateverTheFoldersName) {
  dir_.MakeDir("表示");
  const std::string file = dir_.Write("表示/bde.cfg", kSample);
  dir_.Write("表示/bde.cfg.new", "[half written by a writer that was killed");
  ScopedEnv env("KZ_BDE_CONFIG", file.c_str());
  EXPECT_EQ(Set("\\System\\INIT", "SHAREDMEMSIZE", "8192"), bde::DBIERR_NONE);
  EXPECT_NE(kztest::ReadFile(file).find("SHAREDMEMSIZE = 8192\n"), std::string::npos);
  EXPECT_EQ(win::GetFileAttributesA((dir_.Win() + Sjis("表示") + "\\bde.cfg.new").c_str()),
            win::INVALID_FILE_ATTRIBUTES);
}

TEST_F(EngineConfig, AChangeThatCannotBeWrittenLeavesTheFileWhateverTheKindOfNewFile) {
  for (bool nameless : {true, false}) {
    win::testing::SetAnonymousFiles(nameless);
    dir_.Write("bde.cfg", kSample);
#ifndef _WIN32
    chmod(file_.c_str(), 0640);
#endif
    win::testing::SetReplacingWriteError(win::ERROR_DISK_FULL);
    EXPECT_EQ(Set("\\System\\INIT", "SHAREDMEMSIZE", "8192"), bde::DBIERR_CFGCANNOTWRITE) << "nameless " << nameless;
    win::testing::SetReplacingWriteError(win::ERROR_SUCCESS);
    EXPECT_EQ(Read(), kSample);
    EXPECT_EQ(Set("\\System\\INIT", "SHAREDMEMSIZE", "8192"), bde::DBIERR_NONE);
    EXPECT_NE(Read().find("SHAREDMEMSIZE = 8192\n"), std::string::npos);
#ifndef _WIN32
    struct stat st;
    ASSERT_EQ(stat(file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
#endif
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.Native()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"bde.cfg", "bde.cfg.lock"})) << "nameless " << nameless;
  }
  win::testing::SetAnonymousFiles(true);
}

TEST_F(EngineConfig, AWriteKeepsWhatAnotherProgramChangedMeanwhile) {
  dir_.Write("bde.cfg", kSample);
  bde::hDBICur early = nullptr;
  ASSERT_EQ(bde::DbiOpenCfgInfoList(nullptr, bde::dbiREADWRITE, bde::cfgPersistent, "\\System\\INIT", &early),
            bde::DBIERR_NONE);
  bde::CFGDesc d;
  ASSERT_EQ(bde::DbiGetNextRecord(early, bde::dbiNOLOCK, &d), bde::DBIERR_NONE);  // SHAREDMEMLOCATION

  ASSERT_EQ(Set("\\System\\INIT", "SHAREDMEMSIZE", "8192"), bde::DBIERR_NONE);
  std::strcpy(d.szValue, "7BDE");
  ASSERT_EQ(bde::DbiModifyRecord(early, &d, true), bde::DBIERR_NONE);
  bde::DbiCloseCursor(&early);
  EXPECT_EQ(List("\\System\\INIT"),
            (std::vector<std::string>{"SHAREDMEMLOCATION=7BDE", "SHAREDMEMSIZE=8192", "LOCAL SHARE=FALSE"}));
}

TEST_F(EngineConfig, AMissingFileReadsAsDefaultsAndIsNeverCreated) {
  EXPECT_EQ(List("\\System\\INIT"), (std::vector<std::string>{"SHAREDMEMLOCATION=", "SHAREDMEMSIZE="}));
  EXPECT_EQ(Set("\\System\\INIT", "SHAREDMEMSIZE", "8192"), bde::DBIERR_NOCONFIGFILE);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.Native()));
  std::vector<std::string> names{"stale"};
  EXPECT_EQ(bde::GetAliasNames(names), bde::DBIERR_NONE);
  EXPECT_TRUE(names.empty());
}

TEST_F(EngineConfig, RefusesWhatItCannotDo) {
  dir_.Write("bde.cfg", kSample);
  bde::hDBICur cur = nullptr;
  EXPECT_EQ(bde::DbiOpenCfgInfoList(nullptr, bde::dbiREADWRITE, bde::cfgSession, "\\System\\INIT", &cur),
            bde::DBIERR_NOTSUPPORTED);
  EXPECT_EQ(bde::DbiOpenCfgInfoList(nullptr, bde::dbiREADWRITE, bde::cfgPersistent, nullptr, &cur),
            bde::DBIERR_INVALIDPARAM);
  EXPECT_EQ(cur, nullptr);

  // Values that the file could not hold as given.
  const std::string badValues[] = {" 8192", "8192\t", "81\n92", "\x82"};
  for (const std::string& bad : badValues)
    EXPECT_EQ(Set("\\System\\INIT", "SHAREDMEMSIZE", bad), bde::DBIERR_INVALIDPARAM) << bad;

  ASSERT_EQ(bde::DbiOpenCfgInfoList(nullptr, bde::dbiREADONLY, bde::cfgPersistent, "\\System\\INIT", &cur),
            bde::DBIERR_NONE);
  bde::CFGDesc d;
  ASSERT_EQ(bde::DbiGetNextRecord(cur, bde::dbiNOLOCK, &d), bde::DBIERR_NONE);
  EXPECT_EQ(bde::DbiModifyRecord(cur, &d, true), bde::DBIERR_READONLY);
  bde::DbiCloseCursor(&cur);
  EXPECT_EQ(Read(), kSample);

  // The engine's last user closes the cursors still open.
  ASSERT_EQ(bde::DbiOpenCfgInfoList(nullptr, bde::dbiREADWRITE, bde::cfgPersistent, "\\System\\INIT", &cur),
            bde::DBIERR_NONE);
  ASSERT_EQ(bde::DbiExit(), bde::DBIERR_NONE);
  EXPECT_EQ(bde::DbiSetToBegin(cur), bde::DBIERR_INVALIDHNDL);
  EXPECT_EQ(bde::DbiCloseCursor(&cur), bde::DBIERR_INVALIDHNDL);
  EXPECT_EQ(bde::DbiOpenCfgInfoList(nullptr, bde::dbiREADWRITE, bde::cfgPersistent, "\\System\\INIT", &cur),
            bde::DBIERR_NOTINITIALIZED);
  EXPECT_EQ(bde::DbiExit(), bde::DBIERR_NOTINITIALIZED);
  EXPECT_EQ(bde::DbiInit(reinterpret_cast<const bde::DBIEnv*>(&d)), bde::DBIERR_INVALIDPARAM);
}

TEST_F(EngineConfig, ADamagedOrUnreadableFileIsNeitherUsedNorChanged) {
  dir_.Write("bde.cfg", "[\\System\\INIT]\nSHAREDMEMSIZE\n");
  bde::DBIResult r = 0;
  List("\\System\\INIT", &r);
  EXPECT_EQ(r, bde::DBIERR_CFGCORRUPT);
  std::vector<std::string> names;
  EXPECT_EQ(bde::GetAliasNames(names), bde::DBIERR_CFGCORRUPT);

  std::filesystem::remove(file_);
  dir_.MakeDir("bde.cfg");
  List("\\System\\INIT", &r);
  EXPECT_EQ(r, bde::DBIERR_CFGCANNOTREAD);
}

TEST_F(EngineConfig, AliasesGiveTheirParametersInFull) {
  std::string longPath = "/srv/" + std::string(200, 'd');
  dir_.Write("bde.cfg", std::string(kSample) + "[\\Databases\\表]\nPATH=" + longPath + "\n");
  std::vector<std::string> names;
  ASSERT_EQ(bde::GetAliasNames(names), bde::DBIERR_NONE);
  EXPECT_EQ(names, (std::vector<std::string>{"KZDATA", "Archive", Sjis("表")}));

  std::vector<bde::CfgParam> params;
  ASSERT_EQ(bde::GetAliasParams("kzdata", params), bde::DBIERR_NONE);
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(params[0].Name, "PATH");
  EXPECT_EQ(params[0].Value, "/srv/kz/data");
  EXPECT_EQ(params[1].Name, "DEFAULT DRIVER");
  EXPECT_EQ(params[1].Value, "PARADOX");

  ASSERT_EQ(bde::GetAliasParams(Sjis("表"), params), bde::DBIERR_NONE);
  ASSERT_EQ(params.size(), 1u);
  EXPECT_EQ(params[0].Value, longPath);
  // A record holds 128 bytes of it.
  EXPECT_EQ(List(("\\Databases\\" + Sjis("表")).c_str()),
            (std::vector<std::string>{"PATH=" + longPath.substr(0, 128)}));

  EXPECT_EQ(bde::GetAliasParams("NOSUCH", params), bde::DBIERR_OBJNOTFOUND);
  EXPECT_TRUE(params.empty());
}

#ifdef _WIN32
TEST(EngineConfigPath, FollowsTheVariableThenTheUsersApplicationData) {
  {
    ScopedEnv config("KZ_BDE_CONFIG", "C:\\kz\\bde.cfg");
    EXPECT_EQ(bde::ConfigFilePath(), "C:\\kz\\bde.cfg");
  }
  // The roaming application data folder, which no variable moves.
  for (const char* unset : {"", static_cast<const char*>(nullptr)}) {
    ScopedEnv config("KZ_BDE_CONFIG", unset);
    ScopedEnv home("HOME", "/h");
    const std::string path = bde::ConfigFilePath();
    EXPECT_EQ(path.substr(1, 2), ":\\") << path;
    EXPECT_TRUE(path.ends_with("\\kz\\bde.cfg")) << path;
  }
}
#else
TEST(EngineConfigPath, FollowsTheVariableThenXdgThenHome) {
  struct Case {
    const char *config, *xdg, *home, *expected;
  } cases[] = {
      {"/etc/kz/bde.cfg", "/x", "/h", "/etc/kz/bde.cfg"},
      {nullptr, "/x", "/h", "/x/kz/bde.cfg"},
      {"", "relative", "/h", "/h/.config/kz/bde.cfg"},  // XDG ignores relative folders
      {nullptr, nullptr, "/h", "/h/.config/kz/bde.cfg"},
  };
  for (const Case& c : cases) {
    ScopedEnv config("KZ_BDE_CONFIG", c.config);
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(bde::ConfigFilePath(), c.expected);
  }
}
#endif

// Several processes, two threads each, change their own settings over and
// over while this process reads: every read sees a whole file and no change
// is lost.
TEST_F(EngineConfig, SimultaneousWritersNeverTearTheFile) {
  constexpr int kProcesses = 3;
  std::string text = "[\\System\\INIT]\n";
  for (int p = 0; p < kProcesses; ++p)
    for (int t = 0; t < kWriterThreads; ++t) text += "K" + std::to_string(p) + std::to_string(t) + "=\n";
  dir_.Write("bde.cfg", text);

  int reads = 0, badReads = 0;
  const auto read = [&] {
    bde::DBIResult r = 0;
    const std::size_t records = List("\\System\\INIT", &r).size();
    ++reads;
    if (r != bde::DBIERR_NONE || records != static_cast<std::size_t>(kProcesses * kWriterThreads)) ++badReads;
  };
#ifdef _WIN32
  char self[win::MAX_PATH * 4];
  const auto native = win::NativePath(std::string(self, win::GetModuleFileNameA(nullptr, self, sizeof self)));
  ASSERT_TRUE(native);
  std::atomic<int> running{kProcesses};
  std::vector<kztest::ProgramResult> results(kProcesses);
  std::vector<std::thread> children;
  for (int p = 0; p < kProcesses; ++p)
    children.emplace_back([&, p] {
      results[p] =
          kztest::RunProgram(*native, {}, {{"KZ_CFG_WRITER", std::to_string(p)}, {"KZ_BDE_CONFIG", file_}}, {}, 240);
      --running;
    });
  while (running > 0) read();
  for (auto& child : children) child.join();
  for (const auto& r : results) EXPECT_EQ(r.exit, 0) << r.err;
#else
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(RunWriter(p) == bde::DBIERR_NONE ? 0 : 1);
    children.push_back(pid);
  }

  std::vector<int> statuses(children.size(), -1);
  for (std::size_t done = 0; done < children.size();) {
    read();
    for (std::size_t i = 0; i < children.size(); ++i) {
      int status = 0;
      if (statuses[i] == -1 && waitpid(children[i], &status, WNOHANG) == children[i]) {
        statuses[i] = status;
        ++done;
      }
    }
  }
  for (int status : statuses) EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
#endif
  EXPECT_EQ(badReads, 0) << "of " << reads << " reads";
  for (const std::string& record : List("\\System\\INIT"))
    EXPECT_TRUE(record.ends_with("=value-" + std::to_string(kWriterRounds - 1))) << record;
}
