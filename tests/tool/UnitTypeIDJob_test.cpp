#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "lib/core/LibFile.h"
#include "lib/core/LibMD5.h"
#include "lib/core/LibStr.h"
#include "lib/xml/UnitXMLTag.h"
#include "platform/vcl/ZLib.h"
#include "platform/win/File.h"
#include "platform/win/Windows.h"
#include "tests/support/ParadoxWriter.h"
#include "tests/support/TestSupport.h"
#include "tool/UnitSMstOptions.h"
#include "tool/UnitTypeIDJob.h"

using kztest::ScratchFolder;
using kztest::Sjis;
namespace fs = std::filesystem;

namespace {

// The file's identity: a file written anew under the same name has another.
std::uint64_t Inode(const std::string& native) {
  const win::File file(
      win::CreateFileA(win::WindowsPath(native).value().c_str(), win::GENERIC_READ, win::OPEN_EXISTING));
  win::BY_HANDLE_FILE_INFORMATION info;
  if (!file.Valid() || !win::GetFileInformationByHandle(file.Get(), &info)) return 0;
  return (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
}

void WriteTreeMst(const std::string& native, std::vector<std::pair<kztest::PxCell, kztest::PxCell>> rows,
                  const std::string& password = {}) {
  kztest::PxOptions options;
  options.password = password;
  kztest::ParadoxWriter w({{"SYSTEMKUBN", 'S'}, {"JICHITAICODE", 'A', 5}}, options);
  for (auto& [k, c] : rows) w.Add({k, c});
  w.Write(native);
}

void WriteTanRefer(const std::string& native, std::vector<std::int64_t> values, const std::string& password = {}) {
  kztest::PxOptions options;
  options.password = password;
  kztest::ParadoxWriter w({{"TANREFNO", 'I'}}, options);
  for (auto v : values) w.Add({kztest::PxCell{v}});
  w.Write(native);
}

class TypeIDJobTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static ScratchFolder home;
    home.MakeDir("Temp");
    kztest::SetEnv("KZ_BDE_CONFIG", home.Native() + "/bde.cfg");
    win::testing::SetModuleFileName(home.Win() + "KZTYPEGEN");
    ASSERT_EQ(WorkFolder(), *win::WindowsPath(kztest::UserArea(home.Native() + "/Temp") + "/"));
  }

  void SetUp() override {
    AddToolOptions(catalogue_);
    job_.DatabasePath = db_.Win();
    job_.IdDocument = &doc_;
    job_.Catalogue = &catalogue_;
  }

  std::string IdFile() const { return db_.Native() + "/ADMINIMST.ID"; }
  std::string TypeIdOf(std::string_view ids) { return MapString(MD5Hex(ids), LCMAP_UPPERCASE); }

  ScratchFolder db_;
  TXMLTag doc_;
  TSMstOptions catalogue_;
  TTypeIDJob job_;
};

}  // namespace

TEST_F(TypeIDJobTest, SharedSampleDatabaseGivesItsKnownTypeID) {
  const std::string samples = kztest::MadeHereSamples();
  if (samples.empty()) GTEST_SKIP() << "no sample tables at " << KZ_SAMPLES_DIR;
  for (const bool encrypted : {false, true}) {
    ScratchFolder db;
    fs::copy_file(samples + (encrypted ? "/TREEMST_ENC.DB" : "/TREEMST.DB"), db.Native() + "/TREEMST.DB");
    fs::copy_file(samples + (encrypted ? "/TANSUREFERMST_ENC.DB" : "/TANSUREFERMST.DB"),
                  db.Native() + "/TANSUREFERMST.DB");
    const std::string out = db.Write("typeid.txt", "old content");
    job_.DatabasePath = db.Win();
    job_.TypeIDFile = db.Win() + "typeid.txt";
    job_.DatabasePassword = encrypted ? "kz-secret" : "";
    ASSERT_TRUE(job_.ProduceTypeID()) << encrypted;
    EXPECT_EQ(kztest::ReadFile(out), "0F3B1F6D12E479E97B1694296F140CC7");
    EXPECT_EQ(kztest::ReadFile(db.Native() + "/ADMINIMST.ID").substr(0, 4), "PXML");
    std::string ids;
    for (TXMLNode n = doc_.FindNode(doc_.Root(), {"Database", "ID"}); n; n = doc_.NextNode(n))
      ids += doc_.GetText(n) + std::string(",");
    EXPECT_EQ(ids, "M,001,99999,M,003,99999,M,004,99999,R,101,00020,R,101,00021,R,201,02000,R,201,47000,R,202,07000,");
    EXPECT_STREQ(doc_.GetText(doc_.FindNode(doc_.Root(), {"Options"}), "ID"), Sjis("東北マスタ").c_str());
  }
}

TEST_F(TypeIDJobTest, BuildsLayoutAndDigestFromTheTables) {
  WriteTreeMst(db_.Native() + "/TREEMST.DB", {{std::int64_t{201}, std::string("02000")},
                                              {std::int64_t{101}, std::string("00020")},
                                              {std::int64_t{101}, std::string("20")},
                                              {std::int64_t{201}, std::string("99999")}});
  WriteTanRefer(db_.Native() + "/TaNsUrEfErMsT.db", {50000, 7, 31254});  // found whatever the letter case
  ASSERT_TRUE(job_.ProduceTypeID());
  const std::string typeId = TypeIdOf("R,101,00020R,201,02000" + Sjis("東北マスタ") + Sjis("沖縄県図集"));
  EXPECT_STREQ(doc_.GetText(doc_.Root(), "TypeID"), typeId.c_str());

  TXMLTag saved;
  saved.LoadFromFile(job_.DatabasePath + "ADMINIMST.ID");
  std::vector<std::string> children;
  for (TXMLNode c = saved.Root().FirstChild(); c; c = c.NextSibling()) children.push_back(c.Name());
  EXPECT_EQ(children, (std::vector<std::string>{"TypeID", "Database", "Options", "FileDT"}));
  const TXMLNode stamps = saved.FindNode(saved.Root(), {"FileDT"});
  EXPECT_EQ(stamps.ChildCount(), 3);
  const std::string adminPath = job_.TablePath("ADMINIMST.DB");
  EXPECT_EQ(saved.ReadInteger(stamps, TTypeIDJob::StampKey(adminPath), 0), -1);  // no ADMINIMST.DB
  EXPECT_EQ(TTypeIDJob::StampKey(adminPath).size(), 34u);
  EXPECT_EQ(job_.TablePath("tansurefermst.db"), MapString(db_.Win() + "TaNsUrEfErMsT.db", LCMAP_UPPERCASE));
}

TEST_F(TypeIDJobTest, ReusesTheFileUntilATableChanges) {
  WriteTreeMst(db_.Native() + "/TREEMST.DB", {{std::int64_t{1}, std::string("99999")}});
  WriteTanRefer(db_.Native() + "/TANSUREFERMST.DB", {});
  ASSERT_TRUE(job_.ProduceTypeID());
  const std::uint64_t first = Inode(IdFile());
  ASSERT_TRUE(job_.ProduceTypeID());
  EXPECT_EQ(Inode(IdFile()), first);  // reused, not written again
  EXPECT_STREQ(doc_.GetText(doc_.Root(), "TypeID"), TypeIdOf("M,001,99999").c_str());

  kztest::SetMTime(db_.Write("ADMINIMST.DB", "x"), 1700000000);  // a table appears: rebuilt
  ASSERT_TRUE(job_.ProduceTypeID());
  const std::uint64_t second = Inode(IdFile());
  EXPECT_NE(second, first);
  ASSERT_TRUE(job_.ProduceTypeID());
  EXPECT_EQ(Inode(IdFile()), second);

  // A TypeID of blanks is rebuilt even though the stamps match.
  TXMLTag blank;
  blank.LoadFromFile(job_.DatabasePath + "ADMINIMST.ID");
  blank.WriteString(blank.Root(), " \t ", "TypeID");
  blank.SaveToFile(job_.DatabasePath + "ADMINIMST.ID");
  const std::uint64_t blanked = Inode(IdFile());
  ASSERT_TRUE(job_.ProduceTypeID());
  EXPECT_NE(Inode(IdFile()), blanked);
  EXPECT_STREQ(doc_.GetText(doc_.Root(), "TypeID"), TypeIdOf("M,001,99999").c_str());
}

TEST_F(TypeIDJobTest, FailuresGiveNoTypeIDAndKeepTheFile) {
  WriteTreeMst(db_.Native() + "/TREEMST.DB", {{std::int64_t{1}, std::string("99999")}}, "secret");
  WriteTanRefer(db_.Native() + "/TANSUREFERMST.DB", {});
  db_.Write("ADMINIMST.ID", "not xml at all, and not a container");
  job_.DatabasePassword = "SECRET";  // letter case counts
  EXPECT_FALSE(job_.ProduceTypeID());
  EXPECT_EQ(kztest::ReadFile(IdFile()), "not xml at all, and not a container");  // left as it was
  EXPECT_FALSE(doc_.FindNode(doc_.Root(), {"TypeID"}));

  job_.DatabasePassword = "secret";
  EXPECT_TRUE(job_.ProduceTypeID());  // a damaged identification file is rebuilt
  EXPECT_EQ(kztest::ReadFile(IdFile()).substr(0, 4), "PXML");
  fs::remove(IdFile());
  doc_.ResetDocument();  // as a new run of the tool has it

  job_.TypeIDFile = db_.Win() + "missing.txt";  // never created by the tool
  EXPECT_FALSE(job_.ProduceTypeID());
  EXPECT_FALSE(fs::exists(db_.Native() + "/missing.txt"));
  EXPECT_TRUE(fs::exists(IdFile()));

  fs::remove(db_.Native() + "/TANSUREFERMST.DB");
  fs::remove(IdFile());
  job_.TypeIDFile.clear();
  EXPECT_FALSE(job_.ProduceTypeID());
  EXPECT_FALSE(fs::exists(IdFile()));
}

TEST_F(TypeIDJobTest, NothingKnownGivesTheDigestOfTheEmptyText) {
  WriteTreeMst(db_.Native() + "/TREEMST.DB", {{std::int64_t{101}, std::string("20")}, {{}, std::string("00020")}});
  WriteTanRefer(db_.Native() + "/TANSUREFERMST.DB", {1, 2});
  const std::string out = db_.Write("id.txt");
  job_.TypeIDFile = db_.Win() + "id.txt";
  ASSERT_TRUE(job_.ProduceTypeID());
  EXPECT_EQ(kztest::ReadFile(out), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(doc_.FindNode(doc_.Root(), {"Database"}).ChildCount(), 0);
  EXPECT_EQ(doc_.FindNode(doc_.Root(), {"Options"}).ChildCount(), 0);
}

// The stored TypeID is handed to the caller as it stands, so only one of the
// identification file's grammar is reused; anything else is rebuilt although
// the stamps match.
TEST_F(TypeIDJobTest, AStoredTypeIDOutsideTheGrammarIsRebuilt) {
  WriteTreeMst(db_.Native() + "/TREEMST.DB", {{std::int64_t{1}, std::string("99999")}});
  WriteTanRefer(db_.Native() + "/TANSUREFERMST.DB", {});
  const std::string out = db_.Write("typeid.txt");
  job_.TypeIDFile = db_.Win() + "typeid.txt";
  const std::string good = TypeIdOf("M,001,99999");
  const std::string lower = MapString(good, LCMAP_LOWERCASE);
  const std::string stored[] = {
      "..\\..\\etc\\passwd",    good + "\r\nsecond line", good + "0", good.substr(1), lower, " " + good,
      good.substr(0, 31) + "G", std::string(1 << 20, 'A')};
  for (const std::string& text : stored) {
    ASSERT_TRUE(job_.ProduceTypeID());
    TXMLTag edited;
    edited.LoadFromFile(job_.DatabasePath + "ADMINIMST.ID");
    edited.WriteString(edited.Root(), text, "TypeID");
    edited.SaveToFile(job_.DatabasePath + "ADMINIMST.ID");
    ASSERT_TRUE(job_.StampsMatch());
    doc_.ResetDocument();
    ASSERT_TRUE(job_.ProduceTypeID()) << text.substr(0, 40);
    EXPECT_EQ(kztest::ReadFile(out), good) << text.substr(0, 40);
    TXMLTag saved;
    saved.LoadFromFile(job_.DatabasePath + "ADMINIMST.ID");
    EXPECT_STREQ(saved.GetText(saved.Root(), "TypeID"), good.c_str());
  }
}

// A hand-edited file whose text code page 932 cannot hold fails only to be
// read: it is rebuilt like any other file that cannot be read.
TEST_F(TypeIDJobTest, TextThatCodePage932CannotHoldIsRebuilt) {
  WriteTreeMst(db_.Native() + "/TREEMST.DB", {{std::int64_t{1}, std::string("99999")}});
  WriteTanRefer(db_.Native() + "/TANSUREFERMST.DB", {});
  kztest::SetMTime(db_.Write("ADMINIMST.DB", "x"), 1700000000);
  const char* emoji = "\xF0\x9F\x98\x80";
  std::string stamps[3];
  int i = 0;
  for (const char* table : {"ADMINIMST.DB", "TREEMST.DB", "TANSUREFERMST.DB"})
    stamps[i++] = "<" + TTypeIDJob::StampKey(job_.TablePath(table)) + ">" +
                  std::to_string(FileStamp(job_.DatabasePath + table)) + "</" +
                  TTypeIDJob::StampKey(job_.TablePath(table)) + ">";
  const std::string good = TypeIdOf("M,001,99999");
  struct Case {
    std::string typeId, firstStamp;
  } cases[] = {{emoji, stamps[0]},
               {good, "<" + TTypeIDJob::StampKey(job_.TablePath("ADMINIMST.DB")) + ">" + emoji + "</" +
                          TTypeIDJob::StampKey(job_.TablePath("ADMINIMST.DB")) + ">"}};
  for (const Case& c : cases) {
    db_.Write("ADMINIMST.ID", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ROOT><TypeID>" + c.typeId +
                                  "</TypeID><Database/><Options/><FileDT>" + c.firstStamp + stamps[1] + stamps[2] +
                                  "</FileDT></ROOT>");
    doc_.ResetDocument();
    ASSERT_TRUE(job_.ProduceTypeID()) << c.typeId << c.firstStamp;
    EXPECT_STREQ(doc_.GetText(doc_.Root(), "TypeID"), good.c_str());
    EXPECT_EQ(kztest::ReadFile(IdFile()).substr(0, 4), "PXML");
  }
}

// x/db and x/DB side by side: the stamps are those of the folder named, so a
// change of its tables is seen; the keys stay those of the upper-cased path.
TEST_F(TypeIDJobTest, StampsAreReadInTheFolderAsNamedNotASiblingInAnotherCase) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows cannot hold two folders whose names differ only in letter case";
#endif
  const std::string db = db_.MakeDir("x/db"), sibling = db_.MakeDir("x/DB");
  for (const std::string& folder : {db, sibling}) {
    WriteTreeMst(folder + "/TREEMST.DB", {{std::int64_t{1}, std::string("99999")}});
    WriteTanRefer(folder + "/TANSUREFERMST.DB", {});
    kztest::SetMTime(folder + "/TREEMST.DB", 1700000000);
  }
  job_.DatabasePath = db_.Win() + "x\\db\\";
  ASSERT_TRUE(job_.ProduceTypeID());
  EXPECT_STREQ(doc_.GetText(doc_.Root(), "TypeID"), TypeIdOf("M,001,99999").c_str());
  const TXMLNode stamps = doc_.FindNode(doc_.Root(), {"FileDT"});
  EXPECT_EQ(
      doc_.ReadInteger(stamps, TTypeIDJob::StampKey(MapString(job_.DatabasePath + "TREEMST.DB", LCMAP_UPPERCASE)), 0),
      FileStamp(job_.DatabasePath + "TREEMST.DB"));

  WriteTreeMst(db + "/TREEMST.DB", {{std::int64_t{101}, std::string("00020")}});
  kztest::SetMTime(db + "/TREEMST.DB", 1700003600);
  doc_.ResetDocument();
  ASSERT_TRUE(job_.ProduceTypeID());
  EXPECT_STREQ(doc_.GetText(doc_.Root(), "TypeID"), TypeIdOf("R,101,00020").c_str());
  EXPECT_FALSE(fs::exists(sibling + "/ADMINIMST.ID"));
}

TEST_F(TypeIDJobTest, AWarmRunNeedsNoWorkFolderAndACostlyFileIsRebuilt) {
  WriteTreeMst(db_.Native() + "/TREEMST.DB", {{std::int64_t{1}, std::string("99999")}});
  WriteTanRefer(db_.Native() + "/TANSUREFERMST.DB", {});
  ASSERT_TRUE(job_.ProduceTypeID());
  const std::uint64_t built = Inode(IdFile());
  std::string work = win::NativePath(WorkFolder()).value();
  while (work.size() > 1 && work.back() == '/') work.pop_back();
  work = fs::path(work).parent_path().string();  // where the user's own folder is made
  fs::rename(work, work + ".away");              // the temporary folder is gone: the stored TypeID is still reused
  const bool warm = job_.ProduceTypeID();
  fs::rename(work + ".away", work);
  EXPECT_TRUE(warm);
  EXPECT_EQ(Inode(IdFile()), built);

  // The same file with valid stamps and one element of 300 attributes: past
  // the loader's limit, so it is rebuilt rather than trusted.
  TXMLTag tag;
  tag.LoadFromFile(job_.DatabasePath + "ADMINIMST.ID");
  TStringStream text;
  xmlkit::Serializer(tag.DomImplementation()).Write(tag.Document(), text, "Shift_JIS");
  std::string data = text.DataString();
  std::string flood = "<X";
  for (int i = 0; i < 300; ++i) flood += " a" + std::to_string(i) + "=\"1\"";
  flood += "/>";
  const size_t root = data.find("<ROOT>");
  ASSERT_NE(root, std::string::npos);
  data.insert(root + 6, flood);
  {
    TFileStream out(job_.DatabasePath + "ADMINIMST.ID", fmCreate);
    unsigned char header[kContainerHeaderSize] = {'P', 'X', 'M', 'L', 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i) header[8 + i] = static_cast<unsigned char>(data.size() >> (8 * i));
    out.WriteBuffer(header, sizeof header);
    TCompressionStream zlib(-1, out);
    zlib.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
    zlib.Finish();
  }
  ASSERT_TRUE(job_.ProduceTypeID());
  EXPECT_STREQ(doc_.GetText(doc_.Root(), "TypeID"), TypeIdOf("M,001,99999").c_str());
  TXMLTag rebuilt;
  rebuilt.LoadFromFile(job_.DatabasePath + "ADMINIMST.ID");
  EXPECT_FALSE(rebuilt.FindNode(rebuilt.Root(), {"X"}));
}
