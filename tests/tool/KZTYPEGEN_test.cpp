// The tool end to end, through its executable. Each test runs its own copy of
// the executable, so that each has its own marker file beside it.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "platform/bde/ParadoxLayout.h"
#include "tests/support/ParadoxWriter.h"
#include "tests/support/TestSupport.h"

using kztest::ScratchFolder;
namespace fs = std::filesystem;

namespace {

using Outcome = kztest::ProgramResult;

constexpr int kSuccess = 0;
#ifdef _WIN32
constexpr const char* kExe = ".exe";
// Windows hands the caller the whole 32-bit code.
constexpr int kNoDatabasePath = -9998;
constexpr int kNoTypeID = -9990;
constexpr int kRunControl = -9999;
#else
constexpr const char* kExe = "";
// Linux hands a caller the low eight bits of the exit code.
constexpr int kNoDatabasePath = -9998 & 0xFF;
constexpr int kNoTypeID = -9990 & 0xFF;
constexpr int kRunControl = -9999 & 0xFF;
#endif

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_ = home_.MakeDir("bin") + "/KZTYPEGEN" + kExe;
    fs::copy_file(KZTYPEGEN_PATH, tool_);
    fs::copy(std::string(KZ_SOURCE_DIR) + "/examples/database", db_.Native());
  }

  // A run still going after a minute hangs: it is killed and fails its test.
  Outcome Tool(std::vector<std::string> args, const char* password = nullptr) {
    return kztest::RunProgram(
        tool_, args,
        {{"KZ_BDE_CONFIG", home_.Native() + "/bde.cfg"},
         {"TMPDIR", home_.Native()},
         {"TMP", home_.Native()},
         {"TEMP", home_.Native()},
         {"KZ_DATABASE_PASSWORD", password ? std::optional<std::string>(password) : std::nullopt}},
        {}, 60);
  }

  // Runs the tool once for each list of arguments, all at the same time;
  // their exit codes.
  std::vector<int> RunAtOnce(const std::vector<std::vector<std::string>>& runs) {
    std::vector<int> codes(runs.size(), -1);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < runs.size(); ++i) threads.emplace_back([&, i] { codes[i] = Tool(runs[i]).exit; });
    for (auto& thread : threads) thread.join();
    return codes;
  }

#ifndef _WIN32
  // Starts the tool (or the copy at tool) without waiting, its output to
  // /dev/null; as the user uid when given, which needs root.
  pid_t Start(const std::vector<std::string>& args, std::string tool = {}, std::optional<uid_t> uid = {}) {
    if (tool.empty()) tool = tool_;
    const std::string cfg = fs::path(tool).parent_path().string() + "/bde.cfg";
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("KZ_BDE_CONFIG", uid ? cfg.c_str() : (home_.Native() + "/bde.cfg").c_str(), 1);
      setenv("TMPDIR", uid ? (home_.Native() + "/tmp").c_str() : home_.Native().c_str(), 1);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      if (uid && (setgroups(0, nullptr) != 0 || setgid(*uid) != 0 || setuid(*uid) != 0)) _exit(126);
      std::vector<char*> argv{tool.data()};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(tool.c_str(), argv.data());
      _exit(127);
    }
    return pid;
  }

  static int Wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
#endif

  std::string Marker() const { return fs::path(tool_).replace_extension(".NG").string(); }

  ScratchFolder home_;
  ScratchFolder db_;
  std::string tool_;
};

// True when no run left anything in the work area's PDOXUSRS.NET. On Windows
// the folder's own lock file, shared by every run, stays there for good.
bool NoPrivateFolders(const std::string& netDir) {
  for (const auto& e : fs::directory_iterator(netDir)) {
#ifdef _WIN32
    if (e.path().filename() == "_LCK_") continue;
#endif
    ADD_FAILURE() << "left in " << netDir << ": " << e.path().filename().string();
    return false;
  }
  return true;
}

// kzxml's unpack of an identification file into XML; its exit code.
int Unpack(const std::string& id, const std::string& xml) {
  return kztest::RunProgram(KZXML_PATH, {"unpack", id, xml}, {}, {}, 60).exit;
}

}  // namespace

TEST_F(ToolTest, WritesTheTypeIDAndRemovesTheMarker) {
  const std::string out = db_.Write("typeid.txt", "previous");
  const Outcome r = Tool({"-p", db_.Native(), "-f", out});
  EXPECT_EQ(r.exit, kSuccess) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(kztest::ReadFile(out), "7471D3C27DE07FEB58806CE74C27B9A2");
  EXPECT_FALSE(fs::exists(Marker()));
  EXPECT_EQ(kztest::ReadFile(db_.Native() + "/ADMINIMST.ID").substr(0, 4), "PXML");
  EXPECT_TRUE(NoPrivateFolders(kztest::UserArea(home_.Native()) + "/PDOXUSRS.NET"));
  // Options are matched without regard to case, and no -f is fine.
  EXPECT_EQ(Tool({"-P", db_.Native()}).exit, kSuccess);
}

TEST_F(ToolTest, ExitCodesAndTheMarkerFile) {
  const Outcome noPath = Tool({"-f", "x"});
  EXPECT_EQ(noPath.exit, kNoDatabasePath);
  EXPECT_EQ(noPath.err, "");
  ASSERT_TRUE(fs::exists(Marker()));
  EXPECT_EQ(fs::file_size(Marker()), 0u);

  const Outcome noFile = Tool({"-p", db_.Native(), "-f", db_.Native() + "/missing.txt"});
  EXPECT_EQ(noFile.exit, kNoTypeID);
  EXPECT_TRUE(fs::exists(Marker()));
  EXPECT_FALSE(fs::exists(db_.Native() + "/missing.txt"));
  EXPECT_TRUE(fs::exists(db_.Native() + "/ADMINIMST.ID"));

  fs::remove(db_.Native() + "/TREEMST.DB");
  fs::remove(db_.Native() + "/ADMINIMST.ID");
  EXPECT_EQ(Tool({"-p", db_.Native()}).exit, kNoTypeID);  // no message: the job swallows its errors
}

// A table whose block chain is damaged after records the statement wants
// (the pairs; both options' numbers in the first block) is refused before the
// identification file is written, as a table damaged anywhere else is.
TEST_F(ToolTest, ATableWithADamagedBlockChainMakesNoIdentification) {
  kztest::PxOptions options;
  options.recordsPerBlock = 4;
  kztest::ParadoxWriter tree({{"SYSTEMKUBN", 'S'}, {"JICHITAICODE", 'A', 5}}, options);
  for (int i = 0; i < 10; ++i) tree.Add({std::int64_t{101}, std::string("00020")});
  kztest::ParadoxWriter reference({{"TANREFNO", 'I'}}, options);
  reference.Add({std::int64_t{31254}});
  reference.Add({std::int64_t{50000}});
  for (int i = 0; i < 8; ++i) reference.Add({std::int64_t{1 + i}});
  const auto cycle = [](const kztest::ParadoxWriter& w) {
    std::string db = w.Build().db;
    db[w.BlockOffset(3) + bde::pxlayout::kBlockNext] = 1;  // back to block 1
    return db;
  };
  const std::string id = db_.Native() + "/ADMINIMST.ID";
  db_.Write("TREEMST.DB", tree.Build().db);
  db_.Write("TANSUREFERMST.DB", reference.Build().db);
  ASSERT_EQ(Tool({"-p", db_.Native()}).exit, kSuccess);  // whole, they make one
  for (const char* damaged : {"TREEMST.DB", "TANSUREFERMST.DB"}) {
    SCOPED_TRACE(damaged);
    db_.Write("TREEMST.DB", tree.Build().db);
    db_.Write("TANSUREFERMST.DB", reference.Build().db);
    fs::remove(id);
    db_.Write(damaged, cycle(std::string(damaged) == "TREEMST.DB" ? tree : reference));
    EXPECT_EQ(Tool({"-p", db_.Native()}).exit, kNoTypeID);
    EXPECT_FALSE(fs::exists(id));
  }
}

TEST_F(ToolTest, AnErrorWhileParsingIsShownWithTheTitle) {
  const Outcome r = Tool({"-p", db_.Native() + "/\xF0\x9F\x98\x80"});
  EXPECT_EQ(r.exit, kNoTypeID);
  EXPECT_NE(r.err.find("データベース識別ファイル作成ツール"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("code page 932"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(Marker()));
}

TEST_F(ToolTest, SharedSamplesPlainAndEncrypted) {
  const std::string samples = kztest::MadeHereSamples();
  if (samples.empty()) GTEST_SKIP() << "no sample tables at " << KZ_SAMPLES_DIR;
  for (const bool encrypted : {false, true}) {
    ScratchFolder db;
    // Stored in lower case on disk: the tool finds them all the same.
    fs::copy_file(samples + (encrypted ? "/TREEMST_ENC.DB" : "/TREEMST.DB"), db.Native() + "/treemst.db");
    fs::copy_file(samples + (encrypted ? "/TANSUREFERMST_ENC.DB" : "/TANSUREFERMST.DB"),
                  db.Native() + "/tansurefermst.db");
    const std::string out = db.Write("typeid.txt");
    home_.Write("bde.cfg", "[\\System\\INIT]\nSHAREDMEMLOCATION=\nSHAREDMEMSIZE=\n");  // so that the run writes it
    const Outcome r = Tool({"-p", db.Native(), "-f", out}, encrypted ? "kz-secret" : nullptr);
    EXPECT_EQ(r.exit, kSuccess) << r.err;
    EXPECT_EQ(kztest::ReadFile(out), "0F3B1F6D12E479E97B1694296F140CC7");
    if (!encrypted) continue;
    // Nothing the run wrote holds the password, the identification file's text included.
    const std::string xml = home_.Native() + "/id.xml";
    ASSERT_EQ(Unpack(db.Native() + "/ADMINIMST.ID", xml), 0);
    const std::string cfg = kztest::ReadFile(home_.Native() + "/bde.cfg");
    EXPECT_NE(cfg.find("SHAREDMEMSIZE=8192"), std::string::npos) << cfg;
    for (const std::string& written : {r.out, r.err, kztest::ReadFile(out), kztest::ReadFile(xml),
                                       kztest::ReadFile(db.Native() + "/ADMINIMST.ID"), cfg})
      EXPECT_EQ(written.find("kz-secret"), std::string::npos) << written;

    fs::remove(db.Native() + "/ADMINIMST.ID");
    const Outcome wrong = Tool({"-p", db.Native(), "-f", out}, "wrong-secret");
    EXPECT_EQ(wrong.exit, kNoTypeID);
    EXPECT_FALSE(fs::exists(db.Native() + "/ADMINIMST.ID"));
    EXPECT_EQ((wrong.out + wrong.err).find("wrong-secret"), std::string::npos);
  }
}

TEST_F(ToolTest, TheIdentificationFileIsReusedAndItsBytesAreTheSystemsFormat) {
  const std::string id = db_.Native() + "/ADMINIMST.ID";
  ASSERT_EQ(Tool({"-p", db_.Native()}).exit, kSuccess);
  const std::string bytes = kztest::ReadFile(id);
  ASSERT_GT(bytes.size(), 16u);
  EXPECT_EQ(bytes.substr(0, 8), std::string("PXML\0\0\0\0", 8));
  const auto firstWrite = fs::last_write_time(id);
  ASSERT_EQ(Tool({"-p", db_.Native()}).exit, kSuccess);
  EXPECT_EQ(kztest::ReadFile(id), bytes);  // a second run reuses it
  EXPECT_EQ(fs::last_write_time(id), firstWrite);
  {
    // ... without reading a table: one that no longer reads, with its old
    // write time, changes nothing.
    const std::string tree = db_.Native() + "/TREEMST.DB";
    const std::string good = kztest::ReadFile(tree);
    const auto written = fs::last_write_time(tree);
    db_.Write("TREEMST.DB", "not a table");
    fs::last_write_time(tree, written);
    const std::string out = db_.Write("typeid.txt");
    ASSERT_EQ(Tool({"-p", db_.Native(), "-f", out}).exit, kSuccess);
    EXPECT_EQ(kztest::ReadFile(out), "7471D3C27DE07FEB58806CE74C27B9A2");
    db_.Write("TREEMST.DB", good);
    fs::last_write_time(tree, written);
  }

  // The text: declaration, element order, stamp keys, CR LF.
  std::string text;
  {
    kztest::ScratchFolder tmp;
    const std::string xml = tmp.Native() + "/id.xml";
    ASSERT_EQ(Unpack(id, xml), 0);
    text = kztest::ReadFile(xml);
  }
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<ROOT><TypeID>", 0), 0u) << text;
  const size_t database = text.find("<Database>"), options = text.find("<Options>"), stamps = text.find("<FileDT>");
  EXPECT_TRUE(database < options && options < stamps && stamps != std::string::npos);
  EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1);
  const size_t key = text.find("<ID", stamps);
  ASSERT_NE(key, std::string::npos);
  const std::string name = text.substr(key + 1, 34);
  EXPECT_EQ(name.substr(0, 2), "ID");
  EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF", 2), std::string::npos) << name;

  // Touching a table rebuilds it; so does damage.
  fs::last_write_time(db_.Native() + "/ADMINIMST.DB", firstWrite + std::chrono::hours(1));
  ASSERT_EQ(Tool({"-p", db_.Native()}).exit, kSuccess);
  EXPECT_NE(kztest::ReadFile(id), bytes);
  db_.Write("ADMINIMST.ID", "damaged");
  ASSERT_EQ(Tool({"-p", db_.Native()}).exit, kSuccess);
  EXPECT_EQ(kztest::ReadFile(id).substr(0, 4), "PXML");
}

TEST_F(ToolTest, AMarkerThatCannotBeMadeGivesTheRunControlsCode) {
  fs::create_directory(Marker());  // its name is taken by a folder
  const Outcome r = Tool({"-p", db_.Native()});
  EXPECT_EQ(r.exit, kRunControl);
  EXPECT_NE(r.err.find("データベース識別ファイル作成ツール"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(db_.Native() + "/ADMINIMST.ID"));  // nothing ran

#ifndef _WIN32  // a link needs a privilege on Windows
  // A link planted in its place is not followed: its target keeps its bytes.
  fs::remove(Marker());
  const std::string victim = home_.Write("victim.txt", "keep");
  fs::create_symlink(victim, Marker());
  EXPECT_EQ(Tool({"-p", db_.Native()}).exit, kRunControl);
  EXPECT_EQ(kztest::ReadFile(victim), "keep");
#endif
}

// An executable whose path code page 932 cannot hold has no marker name: the
// run fails at its start and no ".NG" lands in the caller's folder.
TEST_F(ToolTest, AnExecutablePathWithoutCodePage932FormEndsTheRunMakingNothing) {
  const fs::path folder = fs::path(home_.Native()) / fs::path(u8"bin-\U0001F600");
  fs::create_directory(folder);
  fs::copy_file(KZTYPEGEN_PATH, folder / (std::string("KZTYPEGEN") + kExe));
  const fs::path stray = fs::current_path() / ".NG";
  const bool strayExisted = fs::exists(stray);
  // With a database, and without one (a run that leaves its marker).
  for (const auto& args : {std::vector<std::string>{"-p", db_.Native()}, std::vector<std::string>{}}) {
    const Outcome r = kztest::RunProgram(home_.Native() + "/bin-\U0001F600/KZTYPEGEN" + kExe, args,
                                         {{"KZ_BDE_CONFIG", home_.Native() + "/bde.cfg"},
                                          {"TMPDIR", home_.Native()},
                                          {"TMP", home_.Native()},
                                          {"TEMP", home_.Native()}},
                                         {}, 60);
    EXPECT_EQ(r.exit, kRunControl) << args.size() << " arguments: " << r.err;
    if (!strayExisted && fs::exists(stray)) {
      ADD_FAILURE() << "a marker in the caller's folder: " << stray;
      fs::remove(stray);
    }
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(db_.Native() + "/ADMINIMST.ID"));
}

#ifndef _WIN32
// The arguments are read in the code set of the caller's locale (LC_ALL,
// else LC_CTYPE, else LANG), made here with localedef in a folder of the
// test's own (LOCPATH): a folder named in EUC-JP is found; Shift_JIS reads
// "~" as the overline, which code page 932 lacks, so that argument is refused
// as it always was.
TEST_F(ToolTest, ArgumentsAreReadInTheLocalesCodeSet) {
  const ScratchFolder locales;
  const auto make = [&](const std::string& name, const std::string& charmap) {
    const std::string command =
        "localedef -c --no-archive -i ja_JP -f " + charmap + " " + locales.Native() + "/" + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) >= 0 && fs::exists(locales.Native() + "/" + name + "/LC_CTYPE");
  };
  if (!make("ja_JP.eucJP", "EUC-JP") || !make("ja_JP.sjis", "SHIFT_JIS"))
    GTEST_SKIP() << "localedef or glibc's ja_JP locale sources are missing";
  struct Case {
    const char* variable;  // LC_ALL, or LC_CTYPE beside an empty LC_ALL
    const char* locale;
    std::string onDisk, typed;
    int exit;
    std::string err;
  };
  const Case cases[] = {
      {"LC_ALL", "ja_JP.eucJP", "データ", "\xA5\xC7\xA1\xBC\xA5\xBF", kSuccess, ""},
      {"LC_CTYPE", "ja_JP.eucJP", "データ", "\xA5\xC7\xA1\xBC\xA5\xBF", kSuccess, ""},
      {"LC_ALL", "ja_JP.sjis", "a~b", "a~b", kNoTypeID, "Argument 2 cannot be represented in code page 932."},
      {"LC_ALL", "C.UTF-8", "データ", "データ", kSuccess, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.locale + " " + c.onDisk);
    const std::string folder = home_.Native() + "/" + c.onDisk;
    fs::remove_all(folder);
    fs::copy(db_.Native(), folder, fs::copy_options::recursive);
    fs::remove(folder + "/ADMINIMST.ID");
    const bool all = std::string(c.variable) == "LC_ALL";
    const Outcome r = kztest::RunProgram(tool_, {"-p", home_.Native() + "/" + c.typed},
                                         {{"KZ_BDE_CONFIG", home_.Native() + "/bde.cfg"},
                                          {"TMPDIR", home_.Native()},
                                          {"LOCPATH", locales.Native()},
                                          {"LANG", "C.UTF-8"},
                                          {"LC_ALL", all ? c.locale : ""},
                                          {"LC_CTYPE", all ? "C" : c.locale}},
                                         {}, 60);
    EXPECT_EQ(r.exit, c.exit);
    if (c.err.empty())
      EXPECT_EQ(r.err, "");
    else
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(fs::exists(folder + "/ADMINIMST.ID"), c.exit == kSuccess);
  }
}
#endif

TEST_F(ToolTest, SixteenRunsAtOnceAgree) {
  for (int round = 0; round < 2; ++round) {  // cold: every run builds the file; warm: every run reuses it
    std::vector<std::vector<std::string>> runs;
    std::vector<std::string> outs;
    for (int i = 0; i < 16; ++i) {
      outs.push_back(db_.Write("typeid" + std::to_string(i) + ".txt"));
      runs.push_back({"-p", db_.Native(), "-f", outs.back()});
    }
    for (const int code : RunAtOnce(runs)) EXPECT_EQ(code, kSuccess) << "round " << round;
    for (const std::string& out : outs) EXPECT_EQ(kztest::ReadFile(out), "7471D3C27DE07FEB58806CE74C27B9A2") << round;
    EXPECT_EQ(kztest::ReadFile(db_.Native() + "/ADMINIMST.ID").substr(0, 4), "PXML");
    EXPECT_TRUE(NoPrivateFolders(kztest::UserArea(home_.Native()) + "/PDOXUSRS.NET"));
    for (const auto& e : fs::directory_iterator(db_.Native()))
      EXPECT_NE(e.path().extension(), ".$$$") << e.path();  // no scratch file left in the database folder
  }
}

// Runs that must rebuild the identification file and change the engine's
// configuration, killed at points spread over a whole run: each file is
// always one that a run wrote completely, and the next run repairs the rest.
TEST_F(ToolTest, AKilledRunLeavesOnlyWholeFiles) {
#ifdef _WIN32
  GTEST_SKIP() << "the runs are killed with POSIX signals at points spread over a run";
#else
  const std::string id = db_.Native() + "/ADMINIMST.ID", cfg = home_.Native() + "/bde.cfg";
  const std::string table = db_.Native() + "/ADMINIMST.DB", out = db_.Write("typeid.txt");
  const std::string oldCfg = "[\\System\\INIT]\r\nSHAREDMEMLOCATION=\r\nSHAREDMEMSIZE=2048\r\n";
  const std::string midCfg = "[\\System\\INIT]\r\nSHAREDMEMLOCATION=7BDE\r\nSHAREDMEMSIZE=2048\r\n";
  const std::string newCfg = "[\\System\\INIT]\r\nSHAREDMEMLOCATION=7BDE\r\nSHAREDMEMSIZE=8192\r\n";
  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(db_.Native())) files.insert(e.path().filename());
  files.insert("ADMINIMST.ID");
  const auto stamp = fs::last_write_time(table);

  // How long a run that rebuilds takes on this machine.
  home_.Write("bde.cfg", oldCfg);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(Tool({"-p", db_.Native()}).exit, kSuccess);
  const auto whole = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(kztest::ReadFile(cfg), newCfg);

  constexpr int kTrials = 60;
  int killedBefore = 0, finished = 0, namesLeft = 0, cfgBefore = 0, cfgAfter = 0;
  for (int k = 1; k <= kTrials; ++k) {
    const std::string previous = kztest::ReadFile(id);
    home_.Write("bde.cfg", oldCfg);
    fs::last_write_time(table, stamp + std::chrono::minutes(k));       // the file must be rebuilt
    const auto delay = whole * ((k * 37) % kTrials) / (kTrials - 10);  // up to 1.2 runs, in scattered order
    const pid_t pid = Start({"-p", db_.Native(), "-f", out});
    std::this_thread::sleep_for(delay);
    kill(pid, SIGKILL);
    ASSERT_EQ(waitpid(pid, nullptr, 0), pid);

    const std::string killedId = kztest::ReadFile(id), killedCfg = kztest::ReadFile(cfg);
    EXPECT_TRUE(killedCfg == oldCfg || killedCfg == midCfg || killedCfg == newCfg) << killedCfg;
    cfgBefore += killedCfg == oldCfg;
    cfgAfter += killedCfg == newCfg;
    for (const auto& e : fs::directory_iterator(db_.Native())) {
      const std::string name = e.path().filename();
      if (files.count(name) != 0) continue;
      // Only a kill between naming the new file and renaming it leaves a name.
      EXPECT_EQ(name.rfind("ADMINIMST.ID.~", 0), 0u) << name;
      EXPECT_EQ(killedId, previous) << name;
      ++namesLeft;
    }
    for (const auto& e : fs::directory_iterator(home_.Native())) {
      const std::string name = e.path().filename();
      if (name.rfind("bde.cfg", 0) == 0 && name != "bde.cfg" && name != "bde.cfg.lock") {
        // The configuration is replaced the same way: only its short-lived name.
        EXPECT_EQ(name.rfind("bde.cfg.~", 0), 0u) << name;
        ++namesLeft;
      }
    }

    const Outcome next = Tool({"-p", db_.Native(), "-f", out});
    ASSERT_EQ(next.exit, kSuccess) << "trial " << k << ": " << next.err;
    EXPECT_EQ(kztest::ReadFile(out), "7471D3C27DE07FEB58806CE74C27B9A2");
    const std::string rebuilt = kztest::ReadFile(id);
    ASSERT_NE(rebuilt, previous);
    EXPECT_TRUE(killedId == previous || killedId == rebuilt) << "trial " << k << ": a file no run wrote";
    killedBefore += killedId == previous;
    finished += killedId == rebuilt;
    EXPECT_EQ(kztest::ReadFile(cfg), newCfg);
    std::set<std::string> now;
    for (const auto& e : fs::directory_iterator(db_.Native())) now.insert(e.path().filename());
    EXPECT_EQ(now, files) << "trial " << k;
    for (const auto& e : fs::directory_iterator(home_.Native()))
      EXPECT_NE(e.path().filename().string().rfind("bde.cfg.~", 0), 0u) << "trial " << k << ": " << e.path();
    // Nothing of the killed run is left in the work area either.
    const std::string area = kztest::UserArea(home_.Native());
    EXPECT_TRUE(fs::is_empty(area + "/PDOXUSRS.NET")) << "trial " << k;
    for (const auto& e : fs::directory_iterator(area)) EXPECT_EQ(e.path().filename(), "PDOXUSRS.NET") << "trial " << k;
  }
  // The kills fell both before each new file was in place and after.
  EXPECT_GT(killedBefore, 0);
  EXPECT_GT(finished, 0);
  EXPECT_GT(cfgBefore, 0);
  EXPECT_GT(cfgAfter, 0);
  std::printf(
      "identification file: %d kills before the new file, %d after; configuration: %d before, %d after; "
      "%d short-lived names left and repaired\n",
      killedBefore, finished, cfgBefore, cfgAfter, namesLeft);
#endif
}

// Without a folder of the user's own nothing is made elsewhere: the old
// lock file "\\_LCK_" at the root of the file system above all.
TEST_F(ToolTest, NoWorkFolderNoFiles) {
  const std::string missing = home_.Native() + "/missing";
  const fs::path rootLock = "/_LCK_";
  const bool rootLockExisted = fs::exists(rootLock);
  const auto before = rootLockExisted ? fs::last_write_time(rootLock) : fs::file_time_type();
  const Outcome r = kztest::RunProgram(tool_, {"-p", db_.Native()},
                                       {{"KZ_BDE_CONFIG", home_.Native() + "/bde.cfg"},
                                        {"TMPDIR", missing},
                                        {"TMP", missing},
                                        {"TEMP", missing},
                                        {"KZ_DATABASE_PASSWORD", std::nullopt}});
  EXPECT_EQ(r.exit, kNoTypeID);
  if (!rootLockExisted)
    EXPECT_FALSE(fs::exists(rootLock));
  else
    EXPECT_EQ(fs::last_write_time(rootLock), before);
  EXPECT_FALSE(fs::exists(db_.Native() + "/ADMINIMST.ID"));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(home_.Native())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, (std::vector<std::string>{"bin"}));
}

// Two users of one machine share the temporary folder and the database:
// another user's planted name neither steers nor blocks a run, the first
// user's leftovers do not block the second, and 16 runs of both at once agree
// and leave nothing behind. Each user runs a copy of the tool of its own, as
// the marker file lies beside the executable.
TEST_F(ToolTest, TwoUsersRunSideBySide) {
#ifdef _WIN32
  GTEST_SKIP() << "runs as another user switch uids, which is POSIX's";
#else
  if (geteuid() != 0) GTEST_SKIP() << "a second user needs root to switch to";
  constexpr uid_t kOther = 65534;  // nobody
  const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                    fs::perms::others_exec;
  fs::permissions(home_.Native(), open);
  const std::string shared = home_.MakeDir("tmp");
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  fs::permissions(db_.Native(), fs::perms::all);
  std::map<uid_t, std::string> tools;
  for (uid_t uid : {uid_t{0}, kOther}) {
    const std::string bin = home_.MakeDir("user" + std::to_string(uid));
    fs::copy_file(KZTYPEGEN_PATH, bin + "/KZTYPEGEN");
    ASSERT_EQ(chown(bin.c_str(), uid, uid), 0);
    ASSERT_EQ(chown((bin + "/KZTYPEGEN").c_str(), uid, uid), 0);
    tools[uid] = bin + "/KZTYPEGEN";
  }
  const std::string table = db_.Native() + "/ADMINIMST.DB";
  const auto stamp = fs::last_write_time(table);
  int rebuilds = 0;
  auto mustRebuild = [&] { fs::last_write_time(table, stamp + std::chrono::minutes(++rebuilds)); };

  // The other user plants root's folder name as a link to a folder of its own.
  const std::string victim = home_.MakeDir("victim");
  std::ofstream(victim + "/precious.txt") << "keep";
  const std::string rootArea = shared + "/kz-0";
  fs::create_directory_symlink(victim, rootArea);
  ASSERT_EQ(lchown(rootArea.c_str(), kOther, kOther), 0);
  ASSERT_EQ(chown(victim.c_str(), kOther, kOther), 0);
  EXPECT_EQ(Wait(Start({"-p", db_.Native()}, tools[0], uid_t{0})), kSuccess);
  EXPECT_EQ(kztest::ReadFile(victim + "/precious.txt"), "keep");
  EXPECT_EQ(std::distance(fs::directory_iterator(victim), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::is_symlink(rootArea));
  fs::remove(rootArea);
  EXPECT_TRUE(fs::is_empty(shared));  // the run's own folder went with it

  // Root's leftover folder does not block the other user.
  mustRebuild();
  EXPECT_EQ(Wait(Start({"-p", db_.Native()}, tools[0], uid_t{0})), kSuccess);
  mustRebuild();
  EXPECT_EQ(Wait(Start({"-p", db_.Native()}, tools[kOther], kOther)), kSuccess);

  for (int round = 0; round < 2; ++round) {  // cold, then warm
    if (round == 0) mustRebuild();
    std::vector<pid_t> runs;
    std::vector<std::string> outs;
    for (int i = 0; i < 16; ++i) {
      const uid_t uid = i % 2 == 0 ? 0 : kOther;
      outs.push_back(db_.Write("typeid" + std::to_string(i) + ".txt"));
      fs::permissions(outs.back(), fs::perms::all);
      runs.push_back(Start({"-p", db_.Native(), "-f", outs.back()}, tools[uid], uid));
    }
    for (pid_t pid : runs) EXPECT_EQ(Wait(pid), kSuccess) << "round " << round;
    for (const std::string& out : outs) EXPECT_EQ(kztest::ReadFile(out), "7471D3C27DE07FEB58806CE74C27B9A2");
  }
  std::vector<std::string> areas;
  for (const auto& e : fs::directory_iterator(shared)) {
    areas.push_back(e.path().filename());
    struct stat st {};
    ASSERT_EQ(lstat(e.path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode) && (st.st_mode & 0777) == 0700) << e.path();
    EXPECT_EQ(st.st_uid, e.path().filename() == "kz-0" ? 0u : kOther) << e.path();
    EXPECT_TRUE(fs::is_empty(e.path().string() + "/PDOXUSRS.NET")) << e.path();
  }
  std::sort(areas.begin(), areas.end());
  EXPECT_EQ(areas, (std::vector<std::string>{"kz-0", "kz-" + std::to_string(kOther)}));
  for (const auto& [uid, tool] : tools) EXPECT_FALSE(fs::exists(fs::path(tool).replace_extension(".NG"))) << uid;
#endif
}

// A FIFO or a device in the place of a file never stops a run: the
// identification file is rebuilt as one that cannot be read, a table fails as
// one that cannot be opened, the engine's configuration as one that cannot be
// read (the defaults stand in). Opening /dev/ptmx makes a terminal whose reads wait for ever.
TEST_F(ToolTest, AFifoOrADeviceInThePlaceOfAFileIsRefusedWithoutWaiting) {
#ifdef _WIN32
  GTEST_SKIP() << "named pipes and device links in a folder are POSIX's";
#else
  const std::string out = db_.Write("typeid.txt");
  const struct {
    const char* name;
    const char* device;  // nullptr: a FIFO
  } cases[] = {
      {"ADMINIMST.ID", nullptr}, {"ADMINIMST.ID", "/dev/ptmx"},     {"ADMINIMST.ID", "/dev/zero"},
      {"TREEMST.DB", nullptr},   {"TREEMST.DB", "/dev/ptmx"},       {"TANSUREFERMST.DB", nullptr},
      {"bde.cfg", "/dev/ptmx"},  {"TANSUREFERMST.DB", "/dev/zero"},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.name) + " " + (c.device ? c.device : "FIFO");
    ScratchFolder db;
    fs::copy(std::string(KZ_SOURCE_DIR) + "/examples/database", db.Native());
    const bool config = std::string(c.name) == "bde.cfg";
    const std::string planted = config ? home_.Native() + "/bde.cfg" : db.Native() + "/" + c.name;
    fs::remove(planted);
    if (c.device)
      fs::create_symlink(c.device, planted);
    else
      ASSERT_EQ(mkfifo(planted.c_str(), 0600), 0);
    const Outcome r = Tool({"-p", db.Native(), "-f", out});
    EXPECT_FALSE(r.timedOut) << what;
    if (config) {
      EXPECT_EQ(r.exit, kSuccess) << what << ": " << r.err;  // the engine's defaults stand in
    } else if (std::string(c.name) == "ADMINIMST.ID") {
      EXPECT_EQ(r.exit, kSuccess) << what << ": " << r.err;
      EXPECT_EQ(kztest::ReadFile(out), "7471D3C27DE07FEB58806CE74C27B9A2") << what;
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(planted))) << what << ": rebuilt in its place";
      EXPECT_FALSE(fs::exists(Marker())) << what;
    } else {
      EXPECT_EQ(r.exit, kNoTypeID) << what;
      EXPECT_FALSE(fs::exists(db.Native() + "/ADMINIMST.ID")) << what;
    }
    fs::remove(planted);
  }
#endif
}

// A marker that is a FIFO, a device or a second name of another file is one
// that cannot be made: nothing waits on it, and the other file keeps its bytes.
TEST_F(ToolTest, AMarkerThatIsNoFileOfItsOwnCannotBeMade) {
  const std::string victim = home_.Write("victim.txt", "keep");
#ifdef _WIN32
  const std::string kinds[] = {"hard link"};  // FIFOs and device nodes made by a test are POSIX's
#else
  const std::string kinds[] = {"fifo", "hard link", "device"};
#endif
  for (const std::string& kind : kinds) {
    fs::remove(Marker());
    if (kind == "hard link") {
      fs::create_hard_link(victim, Marker());
    } else {
#ifndef _WIN32
      if (kind == "fifo") {
        ASSERT_EQ(mkfifo(Marker().c_str(), 0600), 0);
      } else {
        if (geteuid() != 0) continue;                                          // a device node needs root
        ASSERT_EQ(mknod(Marker().c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);  // a null device of its own
      }
#endif
    }
    const Outcome r = Tool({"-p", db_.Native()});
    EXPECT_FALSE(r.timedOut) << kind;
    EXPECT_EQ(r.exit, kRunControl) << kind << ": " << r.err;
    EXPECT_FALSE(fs::exists(db_.Native() + "/ADMINIMST.ID")) << kind << ": nothing ran";
    EXPECT_EQ(kztest::ReadFile(victim), "keep") << kind;
  }
  fs::remove(Marker());
}
