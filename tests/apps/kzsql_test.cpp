// kzsql end to end, through the binary, on tables made by our writer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "tests/support/ParadoxWriter.h"
#include "tests/support/TestSupport.h"

using kztest::ScratchFolder;
namespace fs = std::filesystem;

namespace {

using Result = kztest::ProgramResult;

// A run still going after a minute hangs: it is killed and fails its test.
Result Kzsql(std::vector<std::string> args, const std::string& work) {
  // Both the configuration path and TMPDIR point into the work folder, so what the program puts
  // there stays out of the database folder whose entries the tests count. The password variable is
  // given no value, so one set in the developer's shell cannot change a result.
  return kztest::RunProgram(
      KZSQL_PATH, args,
      {{"KZ_BDE_CONFIG", work + "/bde.cfg"}, {"TMPDIR", work}, {"KZ_DATABASE_PASSWORD", std::nullopt}}, {}, 60);
}

// Each test starts from one good table and one broken file in db_, while work_ takes the side
// files. Keeping the two apart is what lets a test prove that nothing was written: db_ must still
// hold exactly two entries.
class KzsqlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kztest::ParadoxWriter w({{"SYSTEMKUBN", 'S'}, {"JICHITAICODE", 'A', 5}, {"BIKOU", 'A', 20}});
    // The comma and the quotes inside BIKOU force each output format to show its own quoting. In
    // Shift_JIS the value takes 10 bytes, within the column's 20.
    w.Add({std::int64_t{101}, std::string("00020"), kztest::Sjis("見積, \"書\"")});
    // The first cell is NULL outright and the last is empty text, which an Alpha column gives back
    // as NULL; the format test relies on both.
    w.Add({kztest::PxCell{}, std::string("00021"), std::string("")});
    w.Write(db_.Native() + "/TREEMST.DB");
    db_.Write("BROKEN.DB", "this is no table at all");
  }
  ScratchFolder db_, work_;
};

}  // namespace

// One unreadable file does not fail the listing: it gets a line with its reason, the good table is
// still described, and the exit code stays 0.
TEST_F(KzsqlTest, ListsTablesAndTheOnesItCannotRead) {
  const Result r = Kzsql({db_.Native()}, work_.Native());
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("TREEMST.DB  version 12  records 2  code page 932  plain"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("JICHITAICODE"), std::string::npos);
  EXPECT_NE(r.out.find("BROKEN.DB  cannot be read:"), std::string::npos) << r.out;
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(db_.Native()), {}).size(), 2u);  // nothing written
}

TEST_F(KzsqlTest, OutputFormatsShowNullApartFromEmptyText) {
  // An empty Alpha value is stored as NULL; '' is empty text.
  const std::string sql = "SELECT SYSTEMKUBN, BIKOU, '' AS E FROM TREEMST.DB";
  // CSV leaves a NULL field bare and writes empty text as a quoted pair, so the second row is two
  // bare fields followed by \"\". Quotes inside a value are doubled.
  EXPECT_EQ(Kzsql({"--format=csv", db_.Native(), sql}, work_.Native()).out,
            "SYSTEMKUBN,BIKOU,E\r\n101,\"見積, \"\"書\"\"\",\"\"\r\n,,\"\"\r\n");
  // TSV marks NULL as \N and leaves empty text blank. The comma and quotes pass through as they
  // are, since only the tab separates fields.
  EXPECT_EQ(Kzsql({"--format=tsv", db_.Native(), sql}, work_.Native()).out,
            "SYSTEMKUBN\tBIKOU\tE\r\n101\t見積, \"書\"\t\r\n\\N\t\\N\t\r\n");
  // JSON Lines ends its rows with a bare line feed, unlike the CRLF of the other two, and keeps
  // the number unquoted.
  EXPECT_EQ(Kzsql({"--format=jsonl", db_.Native(), sql}, work_.Native()).out,
            "{\"SYSTEMKUBN\":101,\"BIKOU\":\"見積, \\\"書\\\"\",\"E\":\"\"}\n"
            "{\"SYSTEMKUBN\":null,\"BIKOU\":null,\"E\":\"\"}\n");
  const Result text = Kzsql({db_.Native(), sql}, work_.Native());
  EXPECT_NE(text.out.find("NULL"), std::string::npos);
  EXPECT_NE(text.out.find("(2 rows)"), std::string::npos);
  // With --raw the text comes out in the table's own Shift_JIS bytes; the expectations above are
  // UTF-8.
  EXPECT_NE(Kzsql({"--raw", "--format=tsv", db_.Native(), sql}, work_.Native()).out.find(kztest::Sjis("見積")),
            std::string::npos);
}

TEST_F(KzsqlTest, ErrorsCarryTheEngineCode) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{db_.Native() + "/nope", "SELECT 1"}, "engine error 10002"},
      {{db_.Native(), "SELECT * FROM NOSUCH.DB"}, "engine error 10024"},
      {{db_.Native(), "SELEKT"}, "engine error 11777"},
      {{db_.Native(), "SELECT * FROM BROKEN.DB"}, "engine error 8961"},
  };
  // A failing engine call exits with 1 and names its code on standard error. The four cases are a
  // missing folder, a missing table, a statement that does not parse and a damaged file.
  for (const auto& [args, code] : cases) {
    const Result r = Kzsql(args, work_.Native());
    EXPECT_EQ(r.exit, 1) << args.back();
    EXPECT_NE(r.err.find(code), std::string::npos) << r.err;
  }
  // A call without arguments is a usage mistake and exits with 2, apart from the 1 of engine
  // errors.
  EXPECT_EQ(Kzsql({}, work_.Native()).exit, 2);
}

TEST_F(KzsqlTest, SharedSamplesAndTheToolsStatements) {
  const std::string samples = kztest::MadeHereSamples();
  if (samples.empty()) GTEST_SKIP() << "no sample tables at " << KZ_SAMPLES_DIR;
  const Result list = Kzsql({samples + "/versions"}, work_.Native());
  // The blank after each number keeps \"version 3\" from matching a longer number such as 30.
  for (const char* line : {"V3.DB  version 3 ", "V4.DB  version 4 ", "V9.DB  version 9 ", "V12.DB  version 12 "})
    EXPECT_NE(list.out.find(line), std::string::npos) << line << "\n" << list.out;
  const Result pairs =
      Kzsql({"--format=csv", samples,
             "SELECT DISTINCT SYSTEMKUBN, JICHITAICODE FROM TREEMST.DB ORDER BY SYSTEMKUBN, JICHITAICODE"},
            work_.Native());
  // Only the start of the output is pinned, so the samples may hold further pairs after these.
  // NULL sorts first, hence the row that opens with a comma.
  EXPECT_EQ(pairs.out.rfind("SYSTEMKUBN,JICHITAICODE\r\n,00021\r\n1,99999\r\n3,99999\r\n4,99999\r\n101,\r\n", 0), 0u)
      << pairs.out;
  const Result refer =
      Kzsql({"--format=tsv", samples, "SELECT TANREFNO FROM TANSUREFERMST.DB WHERE TANREFNO = 31254"}, work_.Native());
  // Without DISTINCT both records with this number appear, and the whole output is compared, so a
  // third would fail.
  EXPECT_EQ(refer.out, "TANREFNO\r\n31254\r\n31254\r\n");
}

// Only statements that read are run: nothing is written into the database
// folder or anywhere else, and the connection keeps its shape.
TEST_F(KzsqlTest, StatementsThatWouldWriteAreRefusedByKind) {
  const std::string evil = work_.Native() + "/evil.db";
  // Each statement is paired with the kind the refusal must name. A leading comment does not hide
  // the kind, and a WITH that ends in DELETE is reported as WITH.
  const std::pair<std::string, std::string> cases[] = {
      {"VACUUM INTO '" + db_.Native() + "/evil.db'", "VACUUM"},
      {"VACUUM INTO '" + evil + "'", "VACUUM"},
      {"ATTACH '" + evil + "' AS x", "ATTACH"},
      {"DETACH main", "DETACH"},
      {"CREATE TEMP TABLE t(a)", "CREATE TEMP TABLE"},
      {"CREATE TABLE t AS SELECT * FROM TREEMST.DB", "CREATE TABLE"},
      {"/* a view */ CREATE VIEW v AS SELECT 1", "CREATE VIEW"},
      {"DELETE FROM TREEMST.DB", "DELETE"},
      {"INSERT INTO TREEMST.DB (SYSTEMKUBN) VALUES (1)", "INSERT"},
      {"UPDATE TREEMST.DB SET SYSTEMKUBN = 1", "UPDATE"},
      {"DROP TABLE \"TREEMST.DB\"", "DROP TABLE"},
      {"WITH x AS (SELECT 1) DELETE FROM \"TREEMST.DB\"", "WITH"},
      {"PRAGMA user_version = 7", "PRAGMA"},
      {"BEGIN", "BEGIN"},
      {"ANALYZE", "ANALYZE"},
      {"REINDEX", "REINDEX"},
  };
  for (const auto& [sql, kind] : cases) {
    const Result r = Kzsql({db_.Native(), sql}, work_.Native());
    EXPECT_EQ(r.exit, 1) << sql;
    EXPECT_NE(r.err.find(kind), std::string::npos) << sql << ": " << r.err;
    EXPECT_NE(r.err.find("statements are refused"), std::string::npos) << sql << ": " << r.err;
    EXPECT_NE(r.err.find("engine error 11777"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(evil));
  // Still only TREEMST.DB and BROKEN.DB: the first VACUUM INTO would have added a third entry.
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(db_.Native()), {}).size(), 2u);
  // Reading, settings and a table's description stay open to a look.
  for (const char* sql : {"SELECT COUNT(*) FROM TREEMST.DB", "WITH RECURSIVE n(i) AS (SELECT 1) SELECT i FROM n",
                          "PRAGMA user_version", "EXPLAIN SELECT 1"}) {
    const Result r = Kzsql({db_.Native(), sql}, work_.Native());
    EXPECT_EQ(r.exit, 0) << sql << ": " << r.err;
  }
}

TEST_F(KzsqlTest, OutputThatCannotBeWrittenFails) {
  for (const std::string& args : {db_.Native(), db_.Native() + " 'SELECT * FROM TREEMST.DB'",
                                  "--format=csv " + db_.Native() + " 'SELECT * FROM TREEMST.DB'"}) {
    // The shell is needed to send standard output to /dev/full, where every write fails as if the
    // disk were full. Single quotes around the SQL keep it one argument and stop the shell from
    // expanding the asterisk.
    const std::string command = std::string("KZ_BDE_CONFIG=") + work_.Native() + "/bde.cfg TMPDIR=" + work_.Native() +
                                " " + KZSQL_PATH + " " + args + " > /dev/full 2> " + work_.Native() + "/err";
    const int status = std::system(command.c_str());
    // system() returns a wait status, not an exit code, so it must be unpacked; a program killed
    // by a signal must not count as a clean failure.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << args;
    EXPECT_NE(kztest::ReadFile(work_.Native() + "/err").find("the output could not be written"), std::string::npos)
        << kztest::ReadFile(work_.Native() + "/err");
  }
}

TEST_F(KzsqlTest, AFifoNamedAsATableIsRefusedWithoutWaiting) {
  // Opening a FIFO to read normally blocks until a writer appears, and none does here. A program
  // that simply opened it would hang until the time limit, which timedOut would show.
  ASSERT_EQ(mkfifo((db_.Native() + "/PIPE.DB").c_str(), 0600), 0);
  const Result list = Kzsql({db_.Native()}, work_.Native());
  EXPECT_FALSE(list.timedOut);
  EXPECT_EQ(list.exit, 0);
  EXPECT_NE(list.out.find("PIPE.DB  cannot be read:"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("(engine error 9221)"), std::string::npos) << list.out;
  // Naming the FIFO in a query fails the run, while the listing above only reports it.
  const Result query = Kzsql({db_.Native(), "SELECT * FROM PIPE.DB"}, work_.Native());
  EXPECT_FALSE(query.timedOut);
  EXPECT_EQ(query.exit, 1);
  EXPECT_NE(query.err.find("engine error 9221"), std::string::npos) << query.err;
}
