#include "lib/db/LibDBBDE.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "lib/core/LibFile.h"
#include "platform/bde/LocalSql.h"
#include "platform/win/File.h"
#include "platform/win/Windows.h"
#include "tests/support/TestSupport.h"

using kztest::ScratchFolder;
namespace fs = std::filesystem;

namespace {

std::string Samples() {
  const std::string native = kztest::MadeHereSamples();
  return native.empty() ? std::string() : *win::WindowsPath(native + "/");
}

// The work folder and the engine's configuration of this process point into
// a scratch folder of the test's own.
class MyDbTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static ScratchFolder home;
    home.MakeDir("Temp");
    kztest::SetEnv("KZ_BDE_CONFIG", home.Native() + "/bde.cfg");
    win::testing::SetModuleFileName(home.Win() + "KZTEST");
    ASSERT_EQ(WorkFolder(), *win::WindowsPath(kztest::UserArea(home.Native() + "/Temp") + "/"));
    net_ = kztest::UserArea(home.Native() + "/Temp") + "/PDOXUSRS.NET";
  }
  void TearDown() override { bde::testing::FailNextOpens(0, 0); }

  static std::vector<std::string> Entries(const std::string& native) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(native)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // What the objects left in NetDir. On Windows the folder's own lock file,
  // shared by every run, stays there for good.
  static std::vector<std::string> NetEntries() {
    std::vector<std::string> names = Entries(net_);
#ifdef _WIN32
    std::erase(names, std::string("_LCK_"));
#endif
    return names;
  }

  static std::string net_;
};
std::string MyDbTest::net_;

std::vector<std::string> Pairs(TMyDb& db) {
  TMyQry* q = new TMyQry(&db);
  q->GetSQL().Assign({"SELECT DISTINCT SYSTEMKUBN, JICHITAICODE FROM TREEMST.DB", "ORDER BY SYSTEMKUBN, JICHITAICODE"});
  q->Prepare();
  q->OpenWithRetry();
  std::vector<std::string> rows;
  for (; !q->Eof(); q->Next())
    rows.push_back(std::to_string(q->FieldByName("SYSTEMKUBN").AsInteger()) + "," +
                   q->FieldByName("JICHITAICODE").AsString());
  delete q;
  return rows;
}

}  // namespace

TEST_F(MyDbTest, PrivateFoldersLiveAsLongAsTheirObjects) {
  auto* a = new TMyDb(nullptr);
  auto* b = new TMyDb(nullptr);
  EXPECT_EQ(a->NetDir, WorkFolder() + "PDOXUSRS.NET");
  EXPECT_NE(a->PrivateDir, b->PrivateDir);
  for (TMyDb* db : {a, b}) {
    const std::string name = db->PrivateDir.substr(db->NetDir.size() + 1);
    EXPECT_EQ(name.substr(0, 3), "PDX");
    EXPECT_EQ(Entries(net_ + "/" + name), (std::vector<std::string>{"_LCK_"}));
#ifdef _WIN32  // a hidden folder is a name beginning with "." elsewhere
    for (const std::string& folder : {db->NetDir, db->PrivateDir})
      EXPECT_NE(win::GetFileAttributesA(folder.c_str()) & win::FILE_ATTRIBUTE_HIDDEN, 0u) << folder;
#endif
  }
  EXPECT_NE(a->PrivateSession, nullptr);
  EXPECT_FALSE(a->PrivateSession->SQLHourGlass);
  EXPECT_NE(a->PrivateSession->SessionName, b->PrivateSession->SessionName);
  delete a;
  EXPECT_EQ(NetEntries().size(), 1u);
  delete b;
  EXPECT_TRUE(fs::is_directory(net_));
  EXPECT_TRUE(NetEntries().empty());
}

// The private folder swapped for a link to a folder of files while the
// object lives: the teardown deletes nothing through the link.
TEST_F(MyDbTest, TheTeardownNeverFollowsALink) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links to folders need a privilege on Windows; checked on POSIX";
#endif
  ScratchFolder victim;
  victim.Write("precious.txt", "keep");
  victim.MakeDir("sub");
  victim.Write("sub/also.txt", "keep");
  auto* db = new TMyDb(nullptr);
  const std::string mine = *win::NativePath(db->PrivateDir);
  fs::rename(mine, mine + ".moved");
  fs::create_directory_symlink(victim.Native(), mine);
  delete db;
  EXPECT_EQ(kztest::ReadFile(victim.Native() + "/precious.txt"), "keep");
  EXPECT_EQ(kztest::ReadFile(victim.Native() + "/sub/also.txt"), "keep");
  fs::remove(mine);
  fs::remove_all(mine + ".moved");
}

// What a dead run left is removed by the next object; what a live one holds stays.
TEST_F(MyDbTest, LeftoversOfDeadRunsAreRemoved) {
  auto* live = new TMyDb(nullptr);
  const std::string liveName = live->PrivateDir.substr(live->NetDir.size() + 1);
  // A run killed with its lock file open, and one killed before it made it.
  fs::create_directory(net_ + "/PDX1DEAD");
  std::ofstream(net_ + "/PDX1DEAD/_LCK_").put('x');
  std::ofstream(net_ + "/PDX1DEAD/scratch.tmp").put('x');
  fs::create_directory(net_ + "/PDX2DEAD");
  std::ofstream(net_ + "/PDX3DEAD.tmp").put('x');  // a name reserved, then killed before the folder
  // Named scratch files: an old one nobody holds, a fresh one, an old one held.
  const std::string oldFile = net_ + "/../XT$1.$$$", freshFile = net_ + "/../XT$2.$$$",
                    heldFile = net_ + "/../XT$3.$$$";
  for (const std::string& f : {oldFile, freshFile, heldFile}) std::ofstream(f).put('x');
  const long long old = static_cast<long long>(std::time(nullptr)) - 3600;
  kztest::SetMTime(oldFile, old);
  kztest::SetMTime(heldFile, old);
  const win::HANDLE held = win::CreateFileA(win::WindowsPath(heldFile)->c_str(), win::GENERIC_READ, win::OPEN_EXISTING);
  ASSERT_TRUE(win::LockFileEx(held, win::LOCKFILE_EXCLUSIVE_LOCK));

  auto* next = new TMyDb(nullptr);
  const std::string nextName = next->PrivateDir.substr(next->NetDir.size() + 1);
  std::vector<std::string> expected{liveName, nextName};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(NetEntries(), expected);
  EXPECT_FALSE(fs::exists(oldFile));
  EXPECT_TRUE(fs::exists(freshFile));
  EXPECT_TRUE(fs::exists(heldFile));
  win::CloseHandle(held);
  delete next;
  delete live;
  EXPECT_TRUE(NetEntries().empty());
  fs::remove(freshFile);
  fs::remove(heldFile);
}

// A run that holds NetDir's lock (it is making its folder) keeps the others'
// sweep away: its folder, with no lock file yet, looks like a dead one.
TEST_F(MyDbTest, NoSweepWhileAnotherRunMakesItsFolder) {
  delete new TMyDb(nullptr);  // NetDir is there
  const std::string netDir = WorkFolder() + "PDOXUSRS.NET";
  const win::File making(win::OpenFolderLockA(netDir.c_str()));
  ASSERT_TRUE(making.Valid());
  ASSERT_TRUE(win::LockFileEx(making.Get(), 0));
  fs::create_directory(net_ + "/PDXMAKING");
  delete new TMyDb(nullptr);
  EXPECT_TRUE(fs::exists(net_ + "/PDXMAKING"));
  win::UnlockFile(making.Get());
  delete new TMyDb(nullptr);
  EXPECT_FALSE(fs::exists(net_ + "/PDXMAKING"));
  EXPECT_TRUE(NetEntries().empty());

  const std::string notAFolder = net_ + "/PDXFILE";
  std::ofstream(notAFolder).put('x');
  EXPECT_FALSE(win::File(win::OpenFolderLockA((netDir + "\\PDXFILE").c_str())).Valid());
  EXPECT_FALSE(win::File(win::OpenFolderLockA((netDir + "\\NOSUCH").c_str())).Valid());
  fs::remove(notAFolder);
}

// Without a private folder there is no lock file either, anywhere.
TEST_F(MyDbTest, NoPrivateFolderRaisesTheCreationError) {
  fs::remove_all(net_);
  std::ofstream(net_).put('x');  // a plain file where the folder goes
  try {
    TMyDb db(nullptr);
    ADD_FAILURE() << "no error";
  } catch (const EFCreateError& e) {
    EXPECT_NE(e.Message().find("PDOXUSRS.NET"), std::string::npos) << e.Message();
  }
  EXPECT_EQ(kztest::ReadFile(net_), "x");
  EXPECT_EQ(Entries(fs::path(net_).parent_path().string()), (std::vector<std::string>{"PDOXUSRS.NET"}));
  fs::remove(net_);
}

// The session password keeps the process out of core dumps.
TEST_F(MyDbTest, APasswordMakesTheProcessUndumpable) {
#ifdef _WIN32
  // No fork: checked in this process (ctest runs each test in its own).
  if (win::ProcessMemoryProtected()) GTEST_SKIP() << "an earlier test of this process gave a password";
  TSession session(nullptr);
  session.AddPassword("");
  EXPECT_FALSE(win::ProcessMemoryProtected());
  session.AddPassword("secret");
  EXPECT_TRUE(win::ProcessMemoryProtected());
#else
  // In a child, since it cannot be undone; _exit keeps the suite's folders.
  const pid_t pid = fork();
  if (pid == 0) {
    TSession session(nullptr);
    const bool before = win::ProcessMemoryProtected();
    session.AddPassword("");
    const bool afterEmpty = win::ProcessMemoryProtected();
    session.AddPassword("secret");
    _exit(!before && !afterEmpty && win::ProcessMemoryProtected() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
#endif
}

TEST_F(MyDbTest, IdentificationStatements) {
  const std::string folder = Samples();
  if (folder.empty()) GTEST_SKIP() << "no sample tables at " << KZ_SAMPLES_DIR;
  TMyDb db(nullptr);
  db.TransIsolation = TTransIsolation::tiDirtyRead;
  db.DatabaseName = folder;
  EXPECT_EQ(Pairs(db),
            (std::vector<std::string>{"0,00021", "1,99999", "3,99999", "4,99999", "101,", "101,00020", "101,00021",
                                      "101,20", "201,02000", "201,47000", "201,99999", "202,07000"}));
  for (auto [value, rows] : {std::pair{31254, 2}, {50000, 0}}) {
    TMyQry q(&db);
    q.GetSQL().Assign({"SELECT TANREFNO FROM TANSUREFERMST.DB", "WHERE TANREFNO = :ATANREFNO"});
    q.ParamByName("ATANREFNO").SetAsInteger(value);
    q.Prepare();
    q.OpenWithRetry();
    int n = 0;
    for (; !q.Eof(); q.Next()) ++n;
    EXPECT_EQ(n, rows) << value;
    q.Close();
    q.UnPrepare();
  }
  EXPECT_EQ(db.QueryDatabaseType(), "STANDARD");
}

TEST_F(MyDbTest, OpenWithRetryReconnectsOnlyAfterTheReconnectError) {
  const std::string folder = Samples();
  if (folder.empty()) GTEST_SKIP() << "no sample tables at " << KZ_SAMPLES_DIR;
  TMyDb db(nullptr);
  db.DatabaseName = folder;
  auto open = [&](int code, int times, bool prepared = false) {
    if (times > 0) bde::testing::FailNextOpens(code, times);
    TMyQry q(&db);
    q.GetSQL().Assign({"SELECT COUNT(*) AS N FROM TREEMST.DB"});
    try {
      // The tool's own pattern: the statement prepared on the connection
      // that the reconnect then replaces.
      if (prepared) q.Prepare();
      q.OpenWithRetry();
      return q.FieldByName("N").AsInteger() == 13 ? 0 : -1;
    } catch (const EDBEngineError& e) {
      return e.Errors(e.ErrorCount() - 1).ErrorCode;
    }
  };
  EXPECT_EQ(open(kReconnectErrorCode, 2), 0);
  EXPECT_TRUE(db.Connected());
  EXPECT_EQ(open(kReconnectErrorCode, 1, true), 0);
  EXPECT_EQ(open(kReconnectErrorCode, 2, true), 0);
  EXPECT_EQ(open(kReconnectErrorCode, 3, true), kReconnectErrorCode);
  EXPECT_EQ(open(kReconnectErrorCode, 3), kReconnectErrorCode);
  EXPECT_EQ(open(9999, 2), 9999);  // no retry: the second failure is still pending
  EXPECT_EQ(open(0, 0), 9999);
  EXPECT_EQ(open(0, 0), 0);

  TQuery plainOwner(nullptr);
  TMyQry orphan(&plainOwner);
  EXPECT_EQ(orphan.Database, nullptr);
  EXPECT_EQ(orphan.SessionName, "");
  EXPECT_EQ(orphan.DatabaseName, "");
  bde::testing::FailNextOpens(kReconnectErrorCode, 1);
  EXPECT_THROW(orphan.OpenWithRetry(), EDBEngineError);
}

TEST_F(MyDbTest, FieldAccessorsAndXmlFields) {
  const std::string folder = Samples();
  if (folder.empty()) GTEST_SKIP() << "no sample tables at " << KZ_SAMPLES_DIR;
  TMyDb db(nullptr);
  db.DatabaseName = folder;
  TMyQry q(&db);
  for (const char* name : {"SYSTEMKUBN", "BIKOU", "NOSUCH"}) q.FieldList->Add(new TMyFldItem{name, 0, {}, {}, nullptr});
  q.FieldList->Item(2)->Attachment = new TObject;  // released with its record (checked by the sanitizers)
  q.GetSQL().Assign({"SELECT SYSTEMKUBN, BIKOU FROM TREEMST.DB"});
  q.OpenWithRetry();
  EXPECT_EQ(q.GetInteger(0), 101);
  EXPECT_EQ(q.GetSmallInt(0), 101);
  q.SetInteger(0, 70000);
  EXPECT_EQ(q.GetSmallInt(0), static_cast<std::int16_t>(70000 & 0xFFFF));
  EXPECT_EQ(q.GetString(1), kztest::Sjis("ソフト表能"));
  EXPECT_THROW(q.GetString(2), EDatabaseError);

  TXMLTag doc;
  doc.LoadFromText("%seko=S1\r\n%eda=1\r\n/%seko\r\n");
  q.SetXML(1, &doc);
  EXPECT_EQ(q.GetString(1), "%seko=S1\r\n%eda=1\r\n/%seko\r\n");
  std::unique_ptr<TXMLTag> back(q.GetXML(1));
  EXPECT_EQ(back->SaveToText(), doc.SaveToText());
  q.SetXML(1, nullptr);
  EXPECT_EQ(q.GetString(1), "");
}

TEST_F(MyDbTest, AliasesAndSetupSession) {
  const std::string folder = Samples();
  if (folder.empty()) GTEST_SKIP() << "no sample tables at " << KZ_SAMPLES_DIR;
  {
    std::ofstream cfg(std::getenv("KZ_BDE_CONFIG"), std::ios::binary | std::ios::trunc);
    cfg << "[\\System\\INIT]\r\nSHAREDMEMLOCATION=\r\nSHAREDMEMSIZE=2048\r\n"
        << "[\\Databases\\KZDATA]\r\nPATH=" << folder << "\r\nDEFAULT DRIVER=PARADOX\r\n";
  }
  TMyDb db(nullptr);  // the safeguard has run
  TStringList params;
  db.AliasParamsOf("KZDATA", params);
  EXPECT_EQ(params.Values("PATH"), folder);
  db.DatabaseName = "KZDATA";
  db.Password = "kz-secret";
  EXPECT_THROW(db.QueryDatabaseType(), EDBEngineError);  // not connected
  db.Open();
  db.SetupSession();
  EXPECT_EQ(db.DriverType, "PARADOX");
  EXPECT_EQ(db.TransIsolation, TTransIsolation::tiDirtyRead);
  EXPECT_EQ(db.PrivateSession->NetFileDir, folder);
  EXPECT_EQ(db.PrivateSession->Passwords(), (std::vector<std::string>{"kz-secret"}));
  EXPECT_EQ(Pairs(db).size(), 12u);  // the alias's folder
  EXPECT_THROW(db.AliasPathOf("NOSUCH"), EDBEngineError);
  std::ifstream cfg(std::getenv("KZ_BDE_CONFIG"), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(cfg)), {});
  EXPECT_NE(text.find("SHAREDMEMLOCATION=7BDE"), std::string::npos);
  EXPECT_NE(text.find("SHAREDMEMSIZE=8192"), std::string::npos);
}
