// kzsql end to end, through the binary, on tables made by our writer.
#include <gtest/gtest.h>
#include <sqlite3.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <charconv>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "apps/kzsql/DisplayWidth.h"
#include "platform/bde/ParadoxLayout.h"
#include "platform/win/Converter.h"
#include "tests/support/ParadoxWriter.h"
#include "tests/support/TestSupport.h"

using kztest::ScratchFolder;
namespace fs = std::filesystem;

namespace {

using Result = kztest::ProgramResult;

// The program's temporary folder: TMPDIR on POSIX, TMP on Windows.
std::vector<std::pair<std::string, std::optional<std::string>>> WorkEnv(const std::string& work) {
  // The configuration path and the temporary folder both point into the test's own work folder, so
  // a run depends on no engine configuration of the machine, and a test can later list what the
  // run left behind. Setting TMPDIR, TMP and TEMP together lets one list serve both platforms.
  return {{"KZ_BDE_CONFIG", work + "/bde.cfg"}, {"TMPDIR", work}, {"TMP", work}, {"TEMP", work}};
}

// A run still going after a minute hangs: it is killed and fails its test.
Result Kzsql(std::vector<std::string> args, const std::string& work) {
  // The password entry is given no value instead of an empty string, so the expected refusal of an
  // encrypted table does not hang on a password set in the shell that started the tests. Tests
  // that need a password build their own list from WorkEnv and call RunProgram themselves.
  auto env = WorkEnv(work);
  env.emplace_back("KZ_DATABASE_PASSWORD", std::nullopt);
  // The empty argument before the limit is the text for standard input; the test of the "-"
  // operand passes statements there.
  return kztest::RunProgram(KZSQL_PATH, args, env, {}, 60);
}

// The fixture for a healthy table beside an unreadable one. Google Test builds a new fixture
// object for each test, so tables added or removed by one test do not reach the next. Tables live
// in db_ and outputs in work_, and that separation lets a test prove that a run wrote nothing
// beside the tables.
class KzsqlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kztest::ParadoxWriter w({{"SYSTEMKUBN", 'S'}, {"JICHITAICODE", 'A', 5}, {"BIKOU", 'A', 20}});
    // The value holds a comma and double quotes on purpose: CSV has to quote the cell and double
    // the quotes, JSON has to escape them, and TSV leaves both as they are.
    w.Add({std::int64_t{101}, std::string("00020"), kztest::Sjis("見積, \"書\"")});
    // The second record carries a NULL number and an empty Alpha value. The format test expects
    // both back as NULL, which is why it selects '' as a third column to have a truly empty text
    // to compare with.
    w.Add({kztest::PxCell{}, std::string("00021"), std::string("")});
    w.Write(db_.Native() + "/TREEMST.DB");
    // Plain text under a table's extension: the listing has to name it and go on. Because of this
    // file a bare listing of the folder ends with status 1, so tests that want status 0 from it
    // remove the file first or use another folder.
    db_.Write("BROKEN.DB", "this is no table at all");
  }
  ScratchFolder db_, work_;
};

}  // namespace

TEST_F(KzsqlTest, ListsTablesAndTheOnesItCannotRead) {
  // A folder without a statement asks for the listing; the same call with SQL after the folder
  // runs the SQL.
  const Result r = Kzsql({db_.Native()}, work_.Native());
  // Every table is listed; the unreadable ones are then named and fail the run.
  EXPECT_EQ(r.exit, 1) << r.err;
  EXPECT_NE(r.err.find("1 table could not be read: BROKEN.DB"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("TREEMST.DB  version 12  records 2  code page 932 (header)  plain"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("JICHITAICODE"), std::string::npos);
  EXPECT_NE(r.out.find("BROKEN.DB  cannot be read:"), std::string::npos) << r.out;
  // The empty braces make the end iterator, so the vector takes one element per folder entry. Two
  // are expected, TREEMST.DB and BROKEN.DB; a lock file or a scratch table left there would make
  // it three.
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(db_.Native()), {}).size(), 2u);  // nothing written
}

TEST_F(KzsqlTest, OutputFormatsShowNullApartFromEmptyText) {
  // An empty Alpha value is stored as NULL; '' is empty text.
  const std::string sql = "SELECT SYSTEMKUBN, BIKOU, '' AS E FROM TREEMST.DB";
  // In CSV a NULL is nothing between the commas and an empty text is a pair of quotes, so the
  // second record reads as two empty cells and then "". The quotes inside the first record's text
  // are doubled within the quoted cell.
  EXPECT_EQ(Kzsql({"--format=csv", db_.Native(), sql}, work_.Native()).out,
            "SYSTEMKUBN,BIKOU,E\r\n101,\"見積, \"\"書\"\"\",\"\"\r\n,,\"\"\r\n");
  // TSV marks NULL as \N and leaves the empty text empty, the reverse of CSV's choice. Quotes and
  // commas need no treatment here because only tabs, line breaks and backslashes have a meaning in
  // this format.
  EXPECT_EQ(Kzsql({"--format=tsv", db_.Native(), sql}, work_.Native()).out,
            "SYSTEMKUBN\tBIKOU\tE\r\n101\t見積, \"書\"\t\r\n\\N\t\\N\t\r\n");
  // JSON Lines end with a bare line feed, while the CSV and TSV rows end with CR LF. The
  // comparison is of the whole output, so a change of line ending fails it.
  EXPECT_EQ(Kzsql({"--format=jsonl", db_.Native(), sql}, work_.Native()).out,
            "{\"SYSTEMKUBN\":101,\"BIKOU\":\"見積, \\\"書\\\"\",\"E\":\"\"}\n"
            "{\"SYSTEMKUBN\":null,\"BIKOU\":null,\"E\":\"\"}\n");
  const Result text = Kzsql({db_.Native(), sql}, work_.Native());
  EXPECT_NE(text.out.find("NULL"), std::string::npos);
  EXPECT_NE(text.out.find("(2 rows)"), std::string::npos);
  // With --raw the stored bytes go out unconverted, so the text is searched for in Shift_JIS and
  // not in the UTF-8 of the other expectations.
  EXPECT_NE(Kzsql({"--raw", "--format=tsv", db_.Native(), sql}, work_.Native()).out.find(kztest::Sjis("見積")),
            std::string::npos);
}

TEST_F(KzsqlTest, ErrorsCarryTheEngineCode) {
  // Four ways to fail, each tied to its own engine code: a folder that does not exist, a table the
  // folder lacks, a statement that is no SQL, and a file that is no table. Scripts can tell them
  // apart by the code, since the exit status is 1 for all four.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{db_.Native() + "/nope", "SELECT 1"}, "engine error 10002"},
      {{db_.Native(), "SELECT * FROM NOSUCH.DB"}, "engine error 10024"},
      {{db_.Native(), "SELEKT"}, "engine error 11777"},
      {{db_.Native(), "SELECT * FROM BROKEN.DB"}, "engine error 8961"},
  };
  for (const auto& [args, code] : cases) {
    const Result r = Kzsql(args, work_.Native());
    EXPECT_EQ(r.exit, 1) << args.back();
    EXPECT_NE(r.err.find(code), std::string::npos) << r.err;
  }
  // Without arguments the command line itself is wrong, which gives status 2; status 1 is kept for
  // runs that started and failed.
  EXPECT_EQ(Kzsql({}, work_.Native()).exit, 2);
}

TEST_F(KzsqlTest, SharedSamplesAndTheToolsStatements) {
  const std::string samples = kztest::MadeHereSamples();
  if (samples.empty()) GTEST_SKIP() << "no sample tables at " << KZ_SAMPLES_DIR;
  const Result list = Kzsql({samples + "/versions"}, work_.Native());
  // The blank after the version number is part of the search text, so "version 3 " cannot be
  // satisfied by a longer number that begins with 3.
  for (const char* line : {"V3.DB  version 3 ", "V4.DB  version 4 ", "V9.DB  version 9 ", "V12.DB  version 12 "})
    EXPECT_NE(list.out.find(line), std::string::npos) << line << "\n" << list.out;
  const Result pairs =
      Kzsql({"--format=csv", samples,
             "SELECT DISTINCT SYSTEMKUBN, JICHITAICODE FROM TREEMST.DB ORDER BY SYSTEMKUBN, JICHITAICODE"},
            work_.Native());
  // Calling rfind with position 0 tests only the beginning of the output, so the sample table may
  // hold further pairs after these. NULL sorts first in SQLite, which puts ",00021" ahead of 1;
  // the closing "101," is a pair whose second value is NULL.
  EXPECT_EQ(pairs.out.rfind("SYSTEMKUBN,JICHITAICODE\r\n,00021\r\n1,99999\r\n3,99999\r\n4,99999\r\n101,\r\n", 0), 0u)
      << pairs.out;
  const Result refer =
      Kzsql({"--format=tsv", samples, "SELECT TANREFNO FROM TANSUREFERMST.DB WHERE TANREFNO = 31254"}, work_.Native());
  // The number occurs in two records and the statement has no DISTINCT, so both rows must come
  // back. A lookup that stopped at the first match would give one line.
  EXPECT_EQ(refer.out, "TANREFNO\r\n31254\r\n31254\r\n");
}

// Only statements that read are run: nothing is written into the database
// folder or anywhere else, and the connection keeps its shape.
TEST_F(KzsqlTest, StatementsThatWouldWriteAreRefusedByKind) {
  // The target lies in the work folder, outside the database folder, so the refusal is tested for
  // paths elsewhere as well. One case aims at the database folder itself, and the file count after
  // the loop covers that one.
  const std::string evil = work_.Native() + "/evil.db";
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
    // A refused statement shares its code with one that cannot be parsed, as the SELEKT case
    // shows; only the message text tells the two apart.
    EXPECT_NE(r.err.find("engine error 11777"), std::string::npos) << r.err;
  }
  // Checked once after the whole loop, this covers both the VACUUM INTO and the ATTACH that named
  // the file.
  EXPECT_FALSE(fs::exists(evil));
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(db_.Native()), {}).size(), 2u);
  // Reading, settings and a table's description stay open to a look.
  for (const char* sql : {"SELECT COUNT(*) FROM TREEMST.DB", "WITH RECURSIVE n(i) AS (SELECT 1) SELECT i FROM n",
                          "PRAGMA user_version", "EXPLAIN SELECT 1"}) {
    const Result r = Kzsql({db_.Native(), sql}, work_.Native());
    EXPECT_EQ(r.exit, 0) << sql << ": " << r.err;
  }
}

TEST_F(KzsqlTest, OutputThatCannotBeWrittenFails) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no full device (/dev/full) to write to";
#else
  // The three argument strings exercise three writers: the listing, the aligned text and CSV. Each
  // has to notice the failure, even when the output is small enough to sit in a buffer until the
  // end of the run.
  for (const std::string& args : {db_.Native(), db_.Native() + " 'SELECT * FROM TREEMST.DB'",
                                  "--format=csv " + db_.Native() + " 'SELECT * FROM TREEMST.DB'"}) {
    // A shell builds the redirections, since the test's runner collects standard output itself.
    // Writes to /dev/full fail as on a full disk, and standard error goes to a file that can be
    // read afterwards. The single quotes around the SQL keep it one argument and stop the shell
    // from expanding the asterisk.
    const std::string command = std::string("KZ_BDE_CONFIG=") + work_.Native() + "/bde.cfg TMPDIR=" + work_.Native() +
                                " " + KZSQL_PATH + " " + args + " > /dev/full 2> " + work_.Native() + "/err";
    const int status = std::system(command.c_str());
    // What std::system returns is a wait status, not the exit code. WIFEXITED comes first so that
    // a program killed by a signal is not taken for one that ended with 1.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << args;
    EXPECT_NE(kztest::ReadFile(work_.Native() + "/err").find("the output could not be written"), std::string::npos)
        << kztest::ReadFile(work_.Native() + "/err");
  }
#endif
}

TEST_F(KzsqlTest, AFifoNamedAsATableIsRefusedWithoutWaiting) {
#ifdef _WIN32
  GTEST_SKIP() << "named pipes in a folder (FIFOs) are POSIX's";
#else
  // Opening a FIFO for reading normally waits until somebody opens it for writing, and nobody does
  // so here. A program that opened the file like a table would hang until the runner's limit,
  // which is what the timedOut checks below would show.
  ASSERT_EQ(mkfifo((db_.Native() + "/PIPE.DB").c_str(), 0600), 0);
  const Result list = Kzsql({db_.Native()}, work_.Native());
  EXPECT_FALSE(list.timedOut);
  EXPECT_EQ(list.exit, 1);
  EXPECT_NE(list.out.find("PIPE.DB  cannot be read:"), std::string::npos) << list.out;
  // The listing and the statement have to report the same code for the pipe, so the refusal must
  // hold on both ways of opening a table.
  EXPECT_NE(list.out.find("(engine error 9221)"), std::string::npos) << list.out;
  const Result query = Kzsql({db_.Native(), "SELECT * FROM PIPE.DB"}, work_.Native());
  EXPECT_FALSE(query.timedOut);
  EXPECT_EQ(query.exit, 1);
  EXPECT_NE(query.err.find("engine error 9221"), std::string::npos) << query.err;
#endif
}

namespace {

// Tables in the code pages of the world, as real folders hold them.
class KzsqlTextTest : public KzsqlTest {
 protected:
  // The base set-up runs first, so TREEMST.DB and BROKEN.DB are in the folder too; a listing of it
  // therefore still ends with status 1. The tables added here differ in code page and in how their
  // header tells it.
  void SetUp() override {
    KzsqlTest::SetUp();
    kztest::PxOptions latin;
    latin.codePage = 1252;
    // The field name itself holds a byte outside ASCII, so names as well as values have to pass
    // through the table's code page. It is later used as a quoted column name in a statement
    // written in UTF-8.
    kztest::ParadoxWriter w1252({{"NAME", 'A', 30}, {"W\xE4hrung", 'A', 3}}, latin);
    w1252.Add({std::string("F\xFCnfter Datensatz"), std::string("\xED")});
    w1252.Write(db_.Native() + "/LATIN.DB");
    kztest::PxOptions dos;
    dos.codePage = 437;
    kztest::ParadoxWriter w437({{"NAME", 'A', 10}}, dos);
    // The byte 0x82 is an e with an acute accent in code page 437 and something else in 1252, so
    // reading this table with the other table's page would show at once.
    w437.Add({std::string("caf\x82")});
    w437.Write(db_.Native() + "/DOS.DB");
    // A header that names 1252 for text in 1251.
    kztest::ParadoxWriter lying({{"NAME", 'A', 10}}, latin);
    // These three bytes are also valid in code page 1252, so nothing fails when the header is
    // believed; the text is merely wrong. Only the --codepage option of the test below brings the
    // Cyrillic word back.
    lying.Add({std::string("\xCF\xF0\xE8")});
    lying.Write(db_.Native() + "/LYING.DB");
    kztest::PxOptions old;
    old.versionId = 3;
    // No code page is set for this table, only its version and the collation number of the driver.
    // The text test expects the Shift_JIS value to come out right all the same.
    old.collation = 0x0A;  // the Japanese language driver
    kztest::ParadoxWriter w3({{"NAME", 'A', 10}}, old);
    w3.Add({kztest::Sjis("表能")});
    w3.Write(db_.Native() + "/OLD.DB");
  }
};

}  // namespace

TEST_F(KzsqlTextTest, TextComesFromEachTablesOwnCodePage) {
  // The expectations are UTF-8 whatever the table stores. The last case puts a name with an umlaut
  // into the statement, so the match between the SQL and the converted field name is tested as
  // well as the output.
  const std::pair<std::string, std::string> cases[] = {
      {"SELECT * FROM LATIN.DB", "NAME,Währung\r\nFünfter Datensatz,í\r\n"},
      {"SELECT NAME FROM DOS.DB", "NAME\r\ncafé\r\n"},
      {"SELECT NAME FROM OLD.DB", "NAME\r\n表能\r\n"},
      {"SELECT \"Währung\" FROM LATIN.DB WHERE NAME LIKE 'F%'", "Währung\r\ní\r\n"},
  };
  for (const auto& [sql, expected] : cases) {
    const Result r = Kzsql({"--format=csv", db_.Native(), sql}, work_.Native());
    EXPECT_EQ(r.exit, 0) << sql << ": " << r.err;
    EXPECT_EQ(r.out, expected) << sql;
  }
  // The header's code page overridden; the stored bytes with --raw.
  EXPECT_EQ(Kzsql({"--format=csv", "--codepage=1251", db_.Native(), "SELECT NAME FROM LYING.DB"}, work_.Native()).out,
            "NAME\r\nПри\r\n");
  // The header line stays UTF-8 while the values go out as stored, so this output mixes two
  // encodings by design: the column name has two bytes for its umlaut, the value below it has the
  // single byte 0xFC.
  EXPECT_EQ(Kzsql({"--raw", "--format", "csv", db_.Native(), "SELECT * FROM LATIN.DB"}, work_.Native()).out,
            "NAME,Währung\r\nF\xFCnfter Datensatz,\xED\r\n");
  // JSON stays UTF-8: stored bytes go in the binary form.
  EXPECT_EQ(Kzsql({"--raw", "-m", "jsonl", db_.Native(), "SELECT * FROM LATIN.DB"}, work_.Native()).out,
            "{\"NAME\":\"\\\\x46fc6e6674657220446174656e7361747a\",\"Währung\":\"\\\\xed\"}\n");
  // Field names in the listing come from the table's code page too.
  const Result list = Kzsql({db_.Native()}, work_.Native());
  EXPECT_NE(list.out.find("LATIN.DB  version 12  records 1  code page 1252 (header)  plain\n    NAME "),
            std::string::npos)
      << list.out;
  // Padding follows display columns and not bytes: the umlaut takes two bytes in UTF-8 but one
  // column, and the type still lines up with that of the NAME field above it.
  EXPECT_NE(list.out.find("    Währung                  Alpha     3\n"), std::string::npos) << list.out;
}

TEST_F(KzsqlTest, NumbersAreExact) {
  kztest::ParadoxWriter w({{"N", 'N'}, {"I", 'I'}});
  // The first number needs sixteen significant digits to survive a round trip, and the second is
  // the largest signed 32-bit integer. A conversion through fewer digits, or through a narrower
  // type, changes one of them.
  w.Add({19.68503937007874, std::int64_t{2147483647}});
  w.Add({0.1, std::int64_t{-7}});
  w.Write(db_.Native() + "/NUM.DB");
  const std::string sql = "SELECT N, I, N * 1e308 AS BIG FROM NUM.DB";
  // The product overflows on purpose: 19.68 times 1e308 lies beyond the largest double, about
  // 1.8e308, and becomes infinity. In the second row 0.1 times 1e308 fits, and its shortest form
  // that reads back to the same double ends in ...01e+307.
  EXPECT_EQ(Kzsql({"--format=csv", db_.Native(), sql}, work_.Native()).out,
            "N,I,BIG\r\n19.68503937007874,2147483647,inf\r\n0.1,-7,1.0000000000000001e+307\r\n");
  // JSON has no infinity: null.
  EXPECT_EQ(Kzsql({"--format=jsonl", db_.Native(), sql}, work_.Native()).out,
            "{\"N\":19.68503937007874,\"I\":2147483647,\"BIG\":null}\n{\"N\":0.1,\"I\":-7,\"BIG\":1.0000000000000001e+"
            "307}\n");
  EXPECT_NE(Kzsql({db_.Native(), sql}, work_.Native()).out.find("19.68503937007874"), std::string::npos);
}

// Zero bytes, tabs and line breaks reach every format whole and keep rows apart.
TEST_F(KzsqlTest, BinaryValuesAndControlCharactersKeepEveryFormatWhole) {
  kztest::ParadoxWriter w({{"ID", 'S'}, {"B", 'Y', 4}, {"PIC", 'G', 10}, {"NOTE", 'M', 11}});
  // The lengths are given explicitly because a std::string made from a bare literal would stop at
  // the first zero byte. The binary values also contain a quote and a comma, and the memo holds a
  // tab, a line feed, a backslash and a carriage return, so the escapes of all the formats meet in
  // one record.
  w.Add({std::int64_t{1}, std::string("a\0b\"", 4), std::string("\0\x01\xFF,\"", 5), std::string("x\ty\nz\\w\r")});
  w.Write(db_.Native() + "/BIN.DB");
  const std::string sql = "SELECT * FROM BIN.DB";
  // The four bytes a, 0, b and the quote become \x61006222, which needs no CSV quoting because the
  // hexadecimal form holds no special character. The memo is written as it is inside quotes, its
  // line breaks included, so a reader has to honour the quotes to find the end of the row.
  EXPECT_EQ(Kzsql({"--format=csv", db_.Native(), sql}, work_.Native()).out,
            "ID,B,PIC,NOTE\r\n1,\\x61006222,\\x0001ff2c22,\"x\ty\nz\\w\r\"\r\n");
  // TSV has no quoting, so control characters turn into backslash escapes and a real backslash is
  // doubled. That applies to the binary prefix too: \x becomes \\x, and undoing the escapes gives
  // the same text as in CSV.
  EXPECT_EQ(Kzsql({"--format=tsv", db_.Native(), sql}, work_.Native()).out,
            "ID\tB\tPIC\tNOTE\r\n1\t\\\\x61006222\t\\\\x0001ff2c22\tx\\ty\\nz\\\\w\\r\r\n");
  // With --blob=base64 only the binary columns change: four bytes give eight characters with two
  // padding signs, five bytes give eight with one. The memo is text and keeps its JSON escapes.
  EXPECT_EQ(Kzsql({"--format=jsonl", "--blob=base64", db_.Native(), sql}, work_.Native()).out,
            "{\"ID\":1,\"B\":\"YQBiIg==\",\"PIC\":\"AAH/LCI=\",\"NOTE\":\"x\\ty\\nz\\\\w\\r\"}\n");
  const Result text = Kzsql({db_.Native(), sql}, work_.Native());
  // Aligned text escapes the control characters so that a record stays on one line, but leaves the
  // backslash single. It is meant to be read by people and, unlike TSV, cannot be turned back
  // without doubt.
  EXPECT_NE(text.out.find("1   \\x61006222  \\x0001ff2c22  x\\ty\\nz\\w\\r\n(1 row)\n"), std::string::npos) << text.out;
  const Result line = Kzsql({"--format=line", db_.Native(), sql}, work_.Native());
  // In the line format the names are right-aligned to the longest one, here NOTE, and an empty
  // line closes the record.
  EXPECT_EQ(line.out, "  ID = 1\n   B = \\x61006222\n PIC = \\x0001ff2c22\nNOTE = x\\ty\\nz\\w\\r\n\n");
}

TEST_F(KzsqlTest, AlignedTextCountsDisplayColumnsCapsWidthAndStreams) {
  kztest::ParadoxWriter w({{"K", 'A', 10}, {"V", 'A', 100}});
  w.Add({kztest::Sjis("見積"), std::string(60, 'x')});
  w.Add({std::string("ab"), std::string("y")});
  // These 1500 rows and the two before them make the 1502 of the closing line. The count has to be
  // right although the first rows are already out before the last are read.
  for (int i = 0; i < 1500; ++i) w.Add({std::string("k"), std::string(i == 1400 ? "a much longer key" : "v")});
  w.Write(db_.Native() + "/WIDE.DB");
  const Result r = Kzsql({db_.Native(), "SELECT K, V, 1 AS N FROM WIDE.DB"}, work_.Native());
  ASSERT_EQ(r.exit, 0) << r.err;
  // 見積 takes four columns, as does "ab  "; the long value is cut at 40 with an ellipsis.
  EXPECT_NE(r.out.find("K     V                                         N\n"), std::string::npos)
      << r.out.substr(0, 300);
  // Thirty-nine letters and the ellipsis fill the 40 columns the cut allows; two blanks then
  // separate the next column. The two kanji take four columns, so two blanks follow them as well.
  EXPECT_NE(r.out.find("見積  " + std::string(39, 'x') + "…  1\n"), std::string::npos) << r.out.substr(0, 300);
  // The single y takes one of 40 columns, which leaves 39 blanks of padding, and the two between
  // columns make 41.
  EXPECT_NE(r.out.find("ab    y" + std::string(41, ' ') + "1\n"), std::string::npos);
  // Widths come from the first rows; a later, wider value is cut to them.
  EXPECT_NE(r.out.find("k     a much longer key"), std::string::npos);
  EXPECT_NE(r.out.find("(1502 rows)\n"), std::string::npos);
  // Zero lifts the cap on the width instead of cutting to nothing, so the value of 60 letters
  // appears whole.
  EXPECT_NE(
      Kzsql({"--max-width=0", db_.Native(), "SELECT V FROM WIDE.DB"}, work_.Native()).out.find(std::string(60, 'x')),
      std::string::npos);
}

TEST_F(KzsqlTest, DoubleQuotesNameColumnsAndAnErrorMidTableFailsTheRun) {
  // SQLite by default takes a double-quoted name that matches no column for a string literal, so a
  // mistyped column would give its own name in every row. The test demands an error, and an output
  // without even a header line.
  const Result quoted = Kzsql({db_.Native(), "SELECT \"NoSuch\" FROM TREEMST.DB"}, work_.Native());
  EXPECT_EQ(quoted.exit, 1);
  EXPECT_NE(quoted.err.find("engine error 11778"), std::string::npos) << quoted.err;
  EXPECT_EQ(quoted.out, "");
  kztest::ParadoxWriter w({{"ID", 'S'}, {"NOTE", 'M', 11}});
  w.Add({std::int64_t{1}, kztest::PxCell{}});
  // The field keeps only a short leader in the record, so 200 letters have to go to the .MB file,
  // which is removed next. Record 1 has a NULL memo and needs nothing from that file.
  w.Add({std::int64_t{2}, std::string(200, 'm')});
  w.Write(db_.Native() + "/MEMO.DB");
  fs::remove(db_.Native() + "/MEMO.MB");
  // A blob that cannot be read is no error: an unavailable cell (below).
  const Result memo = Kzsql({"--format=csv", db_.Native(), "SELECT * FROM MEMO.DB"}, work_.Native());
  EXPECT_EQ(memo.exit, 1);
  // Both notes look the same in the output, the real NULL of record 1 and the lost text of record
  // 2. The exit status tells a script that something could not be read.
  EXPECT_EQ(memo.out, "ID,NOTE\r\n1,\r\n2,\r\n");
  EXPECT_EQ(memo.err.find("engine error"), std::string::npos) << memo.err;
}

// A plain SELECT streams its rows as it reads them: a block chain found
// damaged on the way ends it with the engine's error after the rows before
// the damage, and the run fails. A DISTINCT reads the table first: no row.
// The listing walks the chain whole.
TEST_F(KzsqlTest, AChainFoundDamagedAfterRowsEndsTheStatementAndFailsTheRun) {
  kztest::PxOptions options;
  // Four records to a block put IDs 0 to 3 in the first block, 4 to 7 in the second and 8 and 9 in
  // the third. Breaking the second block's link therefore leaves exactly eight rows that can be
  // reached.
  options.recordsPerBlock = 4;
  kztest::ParadoxWriter w({{"ID", 'S'}}, options);
  for (int i = 0; i < 10; ++i) w.Add({std::int64_t{i}});
  std::string db = w.Build().db;
  // The link to the next block is a two-byte number with the low byte first, so 0xF4 and 0x01 make
  // 0x01F4, which is 500. The file has three blocks, so the chain leads outside it.
  const std::size_t link = w.BlockOffset(2) + bde::pxlayout::kBlockNext;
  db[link] = static_cast<char>(0xF4);  // block 500: beyond the file
  db[link + 1] = 0x01;
  db_.Write("CHAIN.DB", db);
  const Result plain = Kzsql({"--format=csv", db_.Native(), "SELECT ID FROM CHAIN.DB"}, work_.Native());
  EXPECT_EQ(plain.exit, 1);
  // The rows written before the error stay in the output, so a caller has to look at the exit
  // status before trusting that a result is complete.
  EXPECT_EQ(plain.out, "ID\r\n0\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n");
  EXPECT_NE(plain.err.find("engine error 8962"), std::string::npos) << plain.err;
  EXPECT_NE(plain.err.find("points beyond the file"), std::string::npos) << plain.err;
  const Result distinct =
      Kzsql({"--format=csv", db_.Native(), "SELECT DISTINCT ID FROM CHAIN.DB ORDER BY ID"}, work_.Native());
  EXPECT_EQ(distinct.exit, 1);
  // The header depends only on the statement and is out before the first row is asked for; the
  // error comes while the rows are being gathered and sorted.
  EXPECT_EQ(distinct.out, "ID\r\n");  // the columns, no row
  EXPECT_NE(distinct.err.find("engine error 8962"), std::string::npos) << distinct.err;
  const Result list = Kzsql({db_.Native()}, work_.Native());
  // The healthy record data of CHAIN.DB does not save it: the listing counts it with BROKEN.DB,
  // since a table whose chain cannot be followed to its end is not reported as readable.
  EXPECT_NE(list.err.find("2 tables could not be read: BROKEN.DB, CHAIN.DB"), std::string::npos) << list.err;
  EXPECT_NE(list.out.find("CHAIN.DB  cannot be read:"), std::string::npos) << list.out;
}

TEST_F(KzsqlTest, OptionsTheUsualWay) {
  const std::string sql = "SELECT SYSTEMKUBN FROM TREEMST.DB WHERE SYSTEMKUBN = 101";
  const std::string csv = "SYSTEMKUBN\r\n101\r\n";
  // Five spellings of one request: the value after an equals sign, as the next argument, after the
  // short option, attached to it, and with a pair of contradicting header options. In the last one
  // --header comes after --no-header and wins.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--format=csv", db_.Native(), sql},
                                             {"--format", "csv", db_.Native(), sql},
                                             {"-m", "csv", db_.Native(), sql},
                                             {"-mcsv", db_.Native(), sql},
                                             {"--no-header", "--header", "-m", "csv", db_.Native(), sql}}) {
    const Result r = Kzsql(args, work_.Native());
    EXPECT_EQ(r.out, csv) << args[0] << ": " << r.err;
  }
  EXPECT_EQ(Kzsql({"--no-header", "-m", "csv", db_.Native(), sql}, work_.Native()).out, "101\r\n");
  const Result version = Kzsql({"--version"}, work_.Native());
  EXPECT_EQ(version.exit, 0);
  // KZ_VERSION is a string literal set by the build, and neighbouring literals join at compile
  // time, so the expectation follows the version without an edit here.
  EXPECT_EQ(version.out, "kzsql " KZ_VERSION "\n");
  EXPECT_NE(Kzsql({"-h"}, work_.Native()).out.find("usage: kzsql"), std::string::npos);
  // An unknown option, an unknown format, a code page that is none, and an option whose value is
  // left out. Each must give status 2 instead of running with a default.
  for (const std::vector<std::string>& wrong : std::vector<std::vector<std::string>>{
           {"--nope", db_.Native()}, {"-m", "xml", db_.Native()}, {"--codepage=x", db_.Native()}, {"-m"}}) {
    const Result r = Kzsql(wrong, work_.Native());
    EXPECT_EQ(r.exit, 2) << wrong[0];
  }
}

TEST_F(KzsqlTest, StatementsFromAFileOrStandardInputIntoAFile) {
  // Semicolons stand in three roles: they end a statement, and they occur inside a comment and
  // inside a string. Splitting the text at every semicolon would cut the comment and 'a;b'; the
  // expected output shows exactly two results.
  const std::string two = "SELECT COUNT(*) AS N FROM TREEMST.DB; -- two; statements\n SELECT 'a;b' AS S;";
  EXPECT_EQ(Kzsql({"-m", "csv", db_.Native(), two}, work_.Native()).out, "N\r\n2\r\nS\r\na;b\r\n");
  // The operand "-" takes the place of the SQL and makes the program read it from standard input,
  // which RunProgram fills with the same text.
  const Result in = kztest::RunProgram(KZSQL_PATH, {"-m", "csv", db_.Native(), "-"}, WorkEnv(work_.Native()), two, 60);
  EXPECT_EQ(in.out, "N\r\n2\r\nS\r\na;b\r\n") << in.err;
  work_.Write("q.sql", two);
  const std::string output = work_.Native() + "/out.csv";
  // With -f the statements come from the file, so the folder is the only operand left; the options
  // stand before it and may name the output as well.
  const Result file = Kzsql({"-m", "csv", "-f", work_.Native() + "/q.sql", "-o", output, db_.Native()}, work_.Native());
  EXPECT_EQ(file.exit, 0) << file.err;
  // With -o nothing is written to standard output, not even a count of rows; a copy there would
  // spoil a pipe that expects only messages from the run.
  EXPECT_EQ(file.out, "");
  EXPECT_EQ(kztest::ReadFile(output), "N\r\n2\r\nS\r\na;b\r\n");
  // A failing statement stops the run; what came before stays written.
  const Result failing =
      Kzsql({"-m", "csv", db_.Native(), "SELECT 1 AS A; SELECT * FROM NOSUCH.DB; SELECT 2"}, work_.Native());
  EXPECT_EQ(failing.exit, 1);
  // SELECT 2 follows the failing statement and must leave no trace, so the first failure ends the
  // run instead of skipping to the next statement.
  EXPECT_EQ(failing.out, "A\r\n1\r\n");
}

// The statements may come from a device or a pipe the user names, within a
// limit: /dev/zero is refused once past it, not read for ever.
TEST_F(KzsqlTest, StatementsFromADeviceOrAPipeAreReadWithinALimit) {
#ifdef _WIN32
  GTEST_SKIP() << "/dev/zero is POSIX's";
#else
  // /dev/zero never reports its end and has no size to ask for, so the limit has to be counted
  // while reading. The 67108864 bytes of the message are 64 times 1024 times 1024.
  const Result zero = Kzsql({"-f", "/dev/zero", db_.Native()}, work_.Native());
  EXPECT_FALSE(zero.timedOut);
  EXPECT_EQ(zero.exit, 2);
  EXPECT_NE(zero.err.find("/dev/zero holds more than 67108864 bytes of statements"), std::string::npos) << zero.err;
  const std::string fifo = work_.Native() + "/q.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for writing waits for a reader, so it needs a thread of its own; done in the
  // test's thread, it would block before kzsql is started. The stream is a temporary that closes
  // at the end of the statement, and that close gives kzsql the end of its input.
  std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << "SELECT 7 AS N"; });
  const Result piped = Kzsql({"-m", "csv", "-f", fifo, db_.Native()}, work_.Native());
  // The join comes before the check and before the thread object goes out of scope; destroying a
  // std::thread that is still joinable ends the whole test program.
  writer.join();
  EXPECT_EQ(piped.out, "N\r\n7\r\n") << piped.err;
#endif
}

TEST_F(KzsqlTextTest, SchemaAndListingForScripts) {
  const Result schema = Kzsql({"--schema", db_.Native()}, work_.Native());
  EXPECT_EQ(schema.exit, 1);  // BROKEN.DB
  EXPECT_NE(schema.out.find("-- LATIN.DB  unkeyed  no index files\n"
                            "CREATE TABLE \"LATIN\" (\n  \"NAME\" CHAR(30),\n  \"Währung\" CHAR(3)\n);\n"),
            std::string::npos)
      << schema.out;
  // The type letter S becomes SMALLINT and an Alpha field becomes CHAR with its size. The table
  // name loses its .DB here, and statements accept that shorter name as well.
  EXPECT_NE(schema.out.find("CREATE TABLE \"TREEMST\" (\n  \"SYSTEMKUBN\" SMALLINT,"), std::string::npos);
  // An unreadable table appears as an SQL comment, so the output as a whole can still be run as a
  // script.
  EXPECT_NE(schema.out.find("-- BROKEN.DB: cannot be read:"), std::string::npos);
  const Result json = Kzsql({"--format=jsonl", db_.Native()}, work_.Native());
  EXPECT_EQ(json.exit, 1);
  EXPECT_NE(json.out.find("{\"table\":\"BROKEN.DB\",\"error\":\""), std::string::npos) << json.out;
  // The search text runs from the opening brace to the line feed, so a key added, dropped or moved
  // in this object fails the test. There is no "passwordKnown" because the table is not encrypted;
  // the test of encrypted tables expects that key after "encrypted".
  EXPECT_NE(
      json.out.find("{\"table\":\"DOS.DB\",\"version\":12,\"records\":1,\"codePage\":437,\"codePageReason\":\"header\","
                    "\"headerCodePage\":437,\"looksLike\":null,\"decodes\":true,\"encrypted\":false,"
                    "\"fields\":[{\"name\":\"NAME\",\"type\":\"Alpha\",\"size\":10,\"sql\":\"CHAR(10)\"}],"
                    "\"primaryKey\":[],\"primaryIndex\":null,\"secondaryIndexes\":[]}\n"),
      std::string::npos)
      << json.out;
}

namespace {

// The rows of an exported table, each value as typeof:value.
std::vector<std::string> ExportedRows(const std::string& file, const std::string& sql) {
  // The exported file is read with SQLite directly, so kzsql does not vouch for its own output.
  // The read-only flag matters: with the default flags a file that was never made would be created
  // empty, and the failure would show up only later as a missing table.
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  std::vector<std::string> rows;
  // A statement that could not be prepared leaves stmt null. The failed expectation above has then
  // been recorded, and the loop is skipped so that the test goes on with no rows; finalizing a
  // null statement does nothing.
  while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
    std::string row;
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
      if (c) row += '|';
      // The type of the stored value is asked and not the declared type of the column. The prefix
      // then tells the integer 1 from the text "1", which a comparison of bare values would take
      // for equal.
      switch (sqlite3_column_type(stmt, c)) {
        case SQLITE_NULL: row += "null"; break;
        case SQLITE_INTEGER: row += "int:" + std::to_string(sqlite3_column_int64(stmt, c)); break;
        case SQLITE_FLOAT: {
          char buffer[32];
          // Seventeen significant digits tell any two doubles apart, so a value that lost its last
          // bit is noticed. That is why 19.68503937007874 is expected back as 19.685039370078741.
          std::snprintf(buffer, sizeof buffer, "real:%.17g", sqlite3_column_double(stmt, c));
          row += buffer;
          break;
        }
        case SQLITE_TEXT:
          // The length is taken from SQLite and not from a terminating zero, so a text or blob
          // with a zero byte inside is compared whole.
          row += "text:" + std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)),
                                       static_cast<size_t>(sqlite3_column_bytes(stmt, c)));
          break;
        default:
          row += "blob:" + std::string(static_cast<const char*>(sqlite3_column_blob(stmt, c)),
                                       static_cast<size_t>(sqlite3_column_bytes(stmt, c)));
      }
    }
    rows.push_back(row);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

// An exported table as kzsql writes CSV without a header.
std::string ExportedCsv(const std::string& file, const std::string& sql) {
  // Every row is written by the same rules as kzsql's CSV without using its code, so that the two
  // can be compared byte for byte. A change to how kzsql quotes, prints numbers or shows binary
  // values has to be followed here.
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  std::string csv;
  while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
      if (c) csv += ',';
      std::string v;
      switch (sqlite3_column_type(stmt, c)) {
        // The continue belongs to the loop over the columns, not to the switch. The comma is
        // already written, so a NULL leaves nothing after it and skips the quoting below, which
        // would turn an empty text into a pair of quotes.
        case SQLITE_NULL: continue;
        case SQLITE_INTEGER: v = std::to_string(sqlite3_column_int64(stmt, c)); break;
        case SQLITE_FLOAT: {
          char buffer[32];
          // std::to_chars without a format gives the shortest digits that read back to the same
          // double, for instance 0.1 and not 0.10000000000000001. It writes no terminating zero,
          // so the end pointer it returns marks where the text stops.
          v.assign(buffer, std::to_chars(buffer, buffer + sizeof buffer, sqlite3_column_double(stmt, c)).ptr);
          break;
        }
        case SQLITE_TEXT:
          v.assign(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)),
                   static_cast<size_t>(sqlite3_column_bytes(stmt, c)));
          break;
        default: {
          const auto* b = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, c));
          v = "\\x";
          for (int i = 0; i < sqlite3_column_bytes(stmt, c); ++i) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", b[i]);
            v += hex;
          }
        }
      }
      // A value goes out bare only when it is not empty and holds no comma, quote or line break.
      // An empty text thus becomes "" and stays apart from NULL, and a"b becomes "a""b".
      if (!v.empty() && v.find_first_of(",\"\r\n") == std::string::npos) {
        csv += v;
        continue;
      }
      csv += '"';
      for (const char ch : v) csv += ch == '"' ? std::string("\"\"") : std::string(1, ch);
      csv += '"';
    }
    csv += "\r\n";
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return csv;
}

}  // namespace

TEST_F(KzsqlTextTest, ExportsEveryReadableTableIntoSqlite) {
  kztest::ParadoxWriter w({{"ID", '+'},
                           {"N", 'N'},
                           {"D", 'D'},
                           {"TS", '@'},
                           {"OK", 'L'},
                           {"AMOUNT", '#', 2},
                           {"B", 'Y', 3},
                           {"NOTE", 'M', 11}});
  // The timestamp counts milliseconds: 738945 days of 86400000 each plus 1500 is a second and a
  // half after midnight on the day the date field holds. The decimal is given with one digit but
  // the field has two, so it comes back as -12.50.
  w.Add({std::int64_t{1}, 19.68503937007874, kztest::PxDate{738945}, kztest::PxTimestamp{738945.0 * 86400000 + 1500},
         true, kztest::PxDecimal{"-12.5"}, std::string("\0\1\2", 3), kztest::Sjis("見積\n書")});
  // One NULL for each column after the key, so every field type in this table is exported in its
  // empty form too; a type that turned NULL into 0 or an empty text would show.
  w.Add({std::int64_t{2}, kztest::PxCell{}, kztest::PxCell{}, kztest::PxCell{}, kztest::PxCell{}, kztest::PxCell{},
         kztest::PxCell{}, kztest::PxCell{}});
  w.Write(db_.Native() + "/ALL.DB");
  const std::string file = work_.Native() + "/out.db";
  const Result r = Kzsql({"--export-sqlite=" + file, db_.Native()}, work_.Native());
  EXPECT_EQ(r.exit, 1);  // BROKEN.DB is skipped and named
  EXPECT_NE(r.err.find("BROKEN.DB skipped:"), std::string::npos) << r.err;
  // SQLite has no date or decimal type, so the date, the timestamp and the decimal arrive as text,
  // which keeps the exact digits of the amount. The logical value becomes the integer 1, and the
  // bytes stay a blob.
  EXPECT_EQ(ExportedRows(file, "SELECT * FROM \"ALL\""),
            (std::vector<std::string>{"int:1|real:19.685039370078741|text:2024-02-29|text:2024-02-29 00:00:01.500|"
                                      "int:1|text:-12.50|blob:" +
                                          std::string("\0\1\2", 3) + "|text:見積\n書",
                                      "int:2|null|null|null|null|null|null|null"}));
  EXPECT_EQ(ExportedRows(file, "SELECT * FROM LATIN"), std::vector<std::string>{"text:Fünfter Datensatz|text:í"});
  // One query over two exported tables, stored in code page 437 and in Shift_JIS: after the export
  // both are UTF-8 and can stand in one result.
  EXPECT_EQ(ExportedRows(file, "SELECT NAME FROM DOS UNION ALL SELECT NAME FROM OLD"),
            (std::vector<std::string>{"text:café", "text:表能"}));
  // The skipped table must not leave an empty table of its name behind, which a later reader would
  // take for a table without records.
  EXPECT_EQ(ExportedRows(file, "SELECT name FROM sqlite_master WHERE name = 'BROKEN'"), std::vector<std::string>{});
  // An existing file is never overwritten.
  const Result again = Kzsql({"--export-sqlite=" + file, db_.Native()}, work_.Native());
  EXPECT_EQ(again.exit, 1);
  EXPECT_NE(again.err.find("cannot be made"), std::string::npos) << again.err;
}

// Keyed tables: the header's key fields, the index files beside them in any
// letter case, in the listing, the schema and the export.
TEST_F(KzsqlTest, KeysAndIndexFilesInTheListingTheSchemaAndTheExport) {
  // A folder of its own is used because the fixture's BROKEN.DB would turn the status to 1 and add
  // lines to outputs that are compared whole.
  ScratchFolder keys;
  kztest::PxOptions keyed;
  keyed.keyed = true;
  // The key is made of the first two fields, SHOP and No.; the records repeat the shop 1 and the
  // number "a", and only the pair is unique.
  keyed.keyFields = 2;
  // The extensions mix letter cases on purpose. The program has to find the files whatever the
  // case and show their names as the folder spells them, as the expected ORDERS.px, ORDERS.X02 and
  // ORDERS.yg0 do.
  keyed.indexFiles = {"px", "X02", "yg0"};
  kztest::ParadoxWriter orders({{"SHOP", 'S'}, {"No.", 'A', 8}, {"NOTE", 'A', 20}}, keyed);
  orders.Add({std::int64_t{1}, std::string("a"), std::string("first")});
  orders.Add({std::int64_t{1}, std::string("b"), kztest::PxCell{}});
  orders.Add({std::int64_t{2}, std::string("a"), std::string("third")});
  orders.Write(keys.Native() + "/ORDERS.DB");
  // Not index files of ORDERS: another extension, another base name, a folder.
  keys.Write("ORDERS.X0Z", "");
  keys.Write("ORDERS.BAK", "");
  keys.Write("ORDER.PX", "");
  // The name would fit a secondary index, but a folder cannot be one, so matching the name alone
  // is not enough.
  fs::create_directory(keys.Native() + "/ORDERS.Y01");
  kztest::PxOptions single;
  // The number of key fields is left at the writer's default; the listing below expects a key of
  // the first field alone.
  single.keyed = true;
  kztest::ParadoxWriter ids({{"ID", 'I'}, {"NAME", 'A', 8}}, single);
  ids.Add({std::int64_t{7}, std::string("seven")});
  ids.Add({std::int64_t{9}, std::string("nine")});
  ids.Write(keys.Native() + "/IDS.DB");
  kztest::ParadoxWriter plain({{"NAME", 'A', 8}});
  plain.Add({std::string("x")});
  plain.Write(keys.Native() + "/PLAIN.DB");

  const Result list = Kzsql({keys.Native()}, work_.Native());
  EXPECT_EQ(list.exit, 0) << list.err;
  for (const char* line : {"    ID                       Long      4\n    NAME                     Alpha     8\n"
                           "  primary key (ID)  no index files\n",
                           "    NOTE                     Alpha     20\n"
                           "  primary key (SHOP, No.)  index files ORDERS.px, ORDERS.X02, ORDERS.yg0\n",
                           "    NAME                     Alpha     8\n  unkeyed  no index files\n"})
    EXPECT_NE(list.out.find(line), std::string::npos) << line << "\n" << list.out;
  const Result json = Kzsql({"-m", "jsonl", keys.Native()}, work_.Native());
  // Each search text ends with the closing brace and the line feed, so the index lists are checked
  // to be complete: an ORDERS.X0Z or ORDERS.Y01 added to them would break the match.
  for (const char* end : {"\"primaryKey\":[\"ID\"],\"primaryIndex\":null,\"secondaryIndexes\":[]}\n",
                          "\"primaryKey\":[\"SHOP\",\"No.\"],\"primaryIndex\":\"ORDERS.px\","
                          "\"secondaryIndexes\":[\"ORDERS.X02\",\"ORDERS.yg0\"]}\n",
                          "\"primaryKey\":[],\"primaryIndex\":null,\"secondaryIndexes\":[]}\n"})
    EXPECT_NE(json.out.find(end), std::string::npos) << end << "\n" << json.out;

  const Result schema = Kzsql({"--schema", keys.Native()}, work_.Native());
  EXPECT_EQ(schema.exit, 0) << schema.err;
  // The whole schema is compared, which also fixes the order: the tables come by name although
  // ORDERS.DB was written first. A key follows the columns as a clause of its own, and PLAIN has
  // none.
  EXPECT_EQ(schema.out,
            "-- IDS.DB  primary key (ID)  no index files\n"
            "CREATE TABLE \"IDS\" (\n  \"ID\" INTEGER,\n  \"NAME\" CHAR(8),\n  PRIMARY KEY (\"ID\")\n);\n"
            "-- ORDERS.DB  primary key (SHOP, No.)  index files ORDERS.px, ORDERS.X02, ORDERS.yg0\n"
            "CREATE TABLE \"ORDERS\" (\n  \"SHOP\" SMALLINT,\n  \"No.\" CHAR(8),\n  \"NOTE\" CHAR(20),\n"
            "  PRIMARY KEY (\"SHOP\", \"No.\")\n);\n"
            "-- PLAIN.DB  unkeyed  no index files\n"
            "CREATE TABLE \"PLAIN\" (\n  \"NAME\" CHAR(8)\n);\n");
  // The schema's names are the statements' names too.
  EXPECT_EQ(Kzsql({"-m", "csv", keys.Native(), "SELECT COUNT(*) AS n FROM ORDERS"}, work_.Native()).out, "n\r\n3\r\n");

  const std::string file = work_.Native() + "/keys.db";
  const Result r = Kzsql({"--export-sqlite=" + file, keys.Native()}, work_.Native());
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string pk =
      "SELECT m.name, p.name, p.pk FROM sqlite_master m, pragma_table_info(m.name) p "
      "WHERE p.pk > 0 ORDER BY m.name, p.pk";
  EXPECT_EQ(ExportedRows(file, pk), (std::vector<std::string>{"text:IDS|text:ID|int:1", "text:ORDERS|text:SHOP|int:1",
                                                              "text:ORDERS|text:No.|int:2"}));
  EXPECT_EQ(ExportedRows(file, "SELECT * FROM ORDERS"),
            (std::vector<std::string>{"int:1|text:a|text:first", "int:1|text:b|null", "int:2|text:a|text:third"}));
  EXPECT_EQ(ExportedRows(file, "SELECT * FROM IDS"), (std::vector<std::string>{"int:7|text:seven", "int:9|text:nine"}));
}

// A keyed table whose records break its key (a damaged or carelessly written
// table) is exported with every record and without the key, and says so.
TEST_F(KzsqlTest, RecordsThatBreakTheKeyAreExportedWithoutIt) {
  ScratchFolder keys;
  kztest::PxOptions keyed;
  keyed.keyed = true;
  // The writer stores the repeated key without complaint, which is how the test gets a header that
  // claims a key its records do not keep.
  kztest::ParadoxWriter twice({{"ID", 'I'}, {"NAME", 'A', 8}}, keyed);
  twice.Add({std::int64_t{1}, std::string("one")});
  twice.Add({std::int64_t{2}, std::string("two")});
  twice.Add({std::int64_t{2}, std::string("again")});
  twice.Write(keys.Native() + "/TWICE.DB");
  // SQLite would give a NULL integer key a number of its own.
  kztest::ParadoxWriter blank({{"ID", 'I'}, {"NAME", 'A', 8}}, keyed);
  blank.Add({kztest::PxCell{}, std::string("none")});
  blank.Add({std::int64_t{5}, std::string("five")});
  blank.Write(keys.Native() + "/BLANK.DB");
  kztest::ParadoxWriter good({{"ID", 'I'}}, keyed);
  good.Add({std::int64_t{3}});
  good.Write(keys.Native() + "/GOOD.DB");

  const std::string file = work_.Native() + "/keys.db";
  const Result r = Kzsql({"--export-sqlite=" + file, keys.Native()}, work_.Native());
  EXPECT_EQ(r.exit, 0) << r.err;  // nothing is lost
  std::string err = r.err;
  std::erase(err, '\r');  // Windows' standard error is a text stream
  // Record numbers count from 1: in TWICE.DB the third record repeats the key 2. The message names
  // the first offender, the tables come by name, and GOOD.DB is not mentioned because its key
  // holds.
  EXPECT_EQ(err,
            "kzsql: BLANK.DB exported without its primary key: record 1 has a blank key field \"ID\"\n"
            "kzsql: TWICE.DB exported without its primary key: record 3 repeats the key of an earlier one\n");
  EXPECT_EQ(ExportedRows(file, "SELECT * FROM TWICE"),
            (std::vector<std::string>{"int:1|text:one", "int:2|text:two", "int:2|text:again"}));
  // The blank key has to arrive as NULL. With an INTEGER PRIMARY KEY in the exported table, SQLite
  // would have filled in a row number and changed the data silently.
  EXPECT_EQ(ExportedRows(file, "SELECT * FROM BLANK"), (std::vector<std::string>{"null|text:none", "int:5|text:five"}));
  EXPECT_EQ(ExportedRows(file, "SELECT m.name FROM sqlite_master m, pragma_table_info(m.name) p WHERE p.pk > 0"),
            std::vector<std::string>{"text:GOOD"});
}

// Keyed sample tables: 3.0 and 7 headers, a .PX in either letter case, a
// keyed table without its .PX.
TEST(KzsqlSamples, KeysOfTheSharedSamples) {
  const std::string samples = std::string(KZ_SAMPLES_DIR) + "/public/paradoxdriver";
  if (!fs::exists(samples)) GTEST_SKIP() << "no sample tables at " << samples;
  ScratchFolder work;
  // The key names in these samples hold blanks and a number sign, so they cannot be used in SQL
  // without quotes. The areas folder has a keyed table with no index file, which shows that the
  // key is read from the header and not from the index.
  const std::pair<std::string, std::string> cases[] = {
      {"mtdemo", "  primary key (Store #, Employee #)  index files EMPLOYEE.PX\n"},
      {"areas", "  primary key (Abv)  no index files\n"},
      {"fields", "  primary key (Id)  index files long.px\n"},
      {"db", "  primary key (CustNo)  index files CUSTOMER.PX\n"},
  };
  for (const auto& [folder, line] : cases) {
    const Result list = Kzsql({samples + "/" + folder}, work.Native());
    EXPECT_NE(list.out.find(line), std::string::npos) << folder << "\n" << list.out;
  }
  const std::string file = work.Native() + "/mtdemo.db";
  const Result r = Kzsql({"--export-sqlite=" + file, samples + "/mtdemo"}, work.Native());
  EXPECT_EQ(r.exit, 0) << r.err;
  // Both key fields, in their order, have to reach the exported table under their own names, blank
  // and sign included.
  EXPECT_EQ(ExportedRows(file, "SELECT name FROM pragma_table_info('EMPLOYEE') WHERE pk > 0 ORDER BY pk"),
            (std::vector<std::string>{"text:Store #", "text:Employee #"}));
  EXPECT_EQ(ExportedRows(file, "SELECT COUNT(*) FROM EMPLOYEE"), std::vector<std::string>{"int:21"});
}

TEST(KzsqlSamples, EveryRecordOfTheSharedSamplesIsExported) {
  if (!fs::exists(KZ_SAMPLES_DIR)) GTEST_SKIP() << "no sample tables at " << KZ_SAMPLES_DIR;
  ScratchFolder work;
  // The first counter names the export files, the second counts the tables whose values were
  // really compared, for the check at the end of the test.
  int folders = 0, compared = 0;
  for (const auto& entry : fs::recursive_directory_iterator(KZ_SAMPLES_DIR)) {
    if (!entry.is_directory()) continue;
    const std::string folder = entry.path().string();
    // An export refuses a file that exists, so each folder gets a numbered file of its own.
    const std::string file = work.Native() + "/" + std::to_string(++folders) + ".db";
    auto env = WorkEnv(work.Native());
    // One password is offered for all the sample folders; a table it does not open is expected to
    // be named as skipped, like any other that cannot be read.
    env.emplace_back("KZ_DATABASE_PASSWORD", "123");
    const Result list = kztest::RunProgram(KZSQL_PATH, {"-m", "jsonl", folder}, env, {}, 120);
    const Result r = kztest::RunProgram(KZSQL_PATH, {"--export-sqlite=" + file, folder}, env, {}, 120);
    // Each table read in the listing is exported with all its records.
    for (size_t at = 0; (at = list.out.find("{\"table\":\"", at)) != std::string::npos; ++at) {
      // The search text {"table":" has ten characters, so at + 10 is where the table's name
      // begins, and the next quote ends it.
      const size_t nameEnd = list.out.find('"', at + 10);
      const std::string table = list.out.substr(at + 10, nameEnd - at - 10);
      const size_t records = list.out.find("\"records\":", nameEnd);
      const size_t lineEnd = list.out.find('\n', at);
      // A table that could not be read has an "error" in its object and no "records". The search
      // may then have run on into the object of the next table, so a hit beyond the line's end
      // counts as none; otherwise the next table's count would be taken for this one's.
      if (records == std::string::npos || records > lineEnd) {
        EXPECT_NE(r.err.find(table + " skipped"), std::string::npos) << folder << ": " << r.err;
        continue;
      }
      // The key "records": with its quotes and colon is ten characters long too, and the number
      // runs up to the following comma. It is kept as text, since it is only compared with the
      // text of a count.
      const std::string count = list.out.substr(records + 10, list.out.find(',', records) - records - 10);
      // The three characters dropped are the extension with its point, in whatever letter case;
      // the exported table carries the name without it.
      const std::string name = table.substr(0, table.size() - 3);
      if (r.err.find(table + " skipped") != std::string::npos) {
        // A table that cannot be read: named, never half-copied.
        EXPECT_EQ(ExportedRows(file, "SELECT name FROM sqlite_master WHERE name = '" + name + "'"),
                  std::vector<std::string>{});
        continue;
      }
      EXPECT_EQ(ExportedRows(file, "SELECT COUNT(*) FROM \"" + name + "\""), std::vector<std::string>{"int:" + count})
          << folder << "/" << table;
      // Value by value: the engine's rows as kzsql writes them (the unary plus
      // drops the declared types, so Logical stays 0/1 as exported) against
      // the exported rows written the same way.
      std::string select, fields;
      // The search text {"name":" has nine characters, and the loop ends at the table's own line,
      // so fields of later tables stay out. For fields A and B the select becomes SELECT +"A",
      // +"B". When nothing more is found, npos is larger than lineEnd and ends the loop as well.
      for (size_t f = list.out.find("{\"name\":\"", at); f < lineEnd; f = list.out.find("{\"name\":\"", f + 1)) {
        const std::string field = list.out.substr(f + 9, list.out.find('"', f + 9) - f - 9);
        select += (select.empty() ? "SELECT +\"" : ", +\"") + field + "\"";
        fields += (fields.empty() ? "" : ",") + field;
      }
      const Result engine = kztest::RunProgram(
          KZSQL_PATH, {"-m", "csv", "--no-header", folder, select + " FROM \"" + table + "\""}, env, {}, 120);
      // Values that cannot be read (a missing .MB) are NULL there as here.
      const bool unavailable = engine.err.find(" unavailable (") != std::string::npos;
      // Status 1 is accepted only when the run itself reported unavailable values. An ASSERT ends
      // the test here, since comparing rows after another failure would only add noise.
      ASSERT_EQ(engine.exit, unavailable ? 1 : 0) << engine.err;
      EXPECT_EQ(ExportedCsv(file, "SELECT * FROM \"" + name + "\""), engine.out) << folder << "/" << table;
      ++compared;
    }
  }
  // Without this floor the test would pass even if the listing's format changed and the loop above
  // found no table to compare.
  EXPECT_GT(compared, 20);  // the public and the made-here tables
}

// The width table for platforms without wcwidth agrees with the C library on
// the scripts tables hold: Latin, Cyrillic, kana, kanji, Hangul, full-width
// and half-width forms, combining marks.
TEST(KzsqlDisplayWidth, TheTableAgreesWithTheCLibrary) {
  // These two are checked on every platform, before the Windows skip: a kanji takes two columns
  // and a half-width katakana one, although both belong to Japanese text.
  EXPECT_EQ(kzsql::DisplayWidth(U'見'), 2);
  EXPECT_EQ(kzsql::DisplayWidth(U'ｱ'), 1);
#ifdef _WIN32
  GTEST_SKIP() << "the Windows C library has no wcwidth to compare with";
#else
  // wcwidth answers by the current LC_CTYPE, and in the plain C locale that a program starts with
  // it does not know these characters. Without a UTF-8 locale there is nothing to compare with, so
  // the test stops here.
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  const std::pair<char32_t, char32_t> spans[] = {
      {0x20, 0x7E},     {0xA0, 0x2FF},    {0x300, 0x36F},   {0x400, 0x4FF},   {0x3000, 0x303F},
      {0x3041, 0x30FF}, {0x4E00, 0x9FFF}, {0xAC00, 0xD7A3}, {0xFF01, 0xFFEE}, {0x1F600, 0x1F64F},
  };
  int checked = 0;
  for (const auto& [first, last] : spans) {
    for (char32_t c = first; c <= last; ++c) {
      const int libc = wcwidth(static_cast<wchar_t>(c));
      if (libc < 0) continue;  // unassigned
      EXPECT_EQ(kzsql::DisplayWidth(c), libc) << std::hex << static_cast<unsigned>(c);
      ++checked;
    }
  }
  // The kanji span has 20992 code points and the Hangul span 11172, together 32164. A C library
  // that did not know one of the two would push the count below 30000, so the skipping above
  // cannot hollow out the test.
  EXPECT_GT(checked, 30000);
#endif
}

// A data shell reads: the engine's configuration, even one holding the
// defaults the system's programs mend, stays as it was, and no private folder
// is made in the work area.
TEST_F(KzsqlTest, ARunLeavesTheEngineConfigurationAndTheWorkAreaAlone) {
  const std::string config = "[\\System\\INIT]\r\nSHAREDMEMLOCATION=\r\nSHAREDMEMSIZE=2048\r\n";
  const std::string file = work_.Write("bde.cfg", config);
  // The file is given a modification time far in the past. A program that rewrote it with the same
  // content would leave the text equal, but the time would jump to the present and show even on a
  // file system with a coarse clock.
  kztest::SetMTime(file, 1000000000);
  const auto before = fs::last_write_time(file);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {db_.Native()},
           {db_.Native(), "SELECT * FROM TREEMST.DB; SELECT COUNT(*) FROM TREEMST.DB"},
           {"--schema", db_.Native()}}) {
    // The three runs cover the listing, statements and the schema. The check that each wrote
    // something makes sure that the configuration was left alone by runs that really worked.
    const Result r = Kzsql(args, work_.Native());
    EXPECT_NE(r.out, "") << args.back() << ": " << r.err;
  }
  EXPECT_EQ(kztest::ReadFile(file), config);
  EXPECT_EQ(fs::last_write_time(file), before);
  for (const auto& entry : fs::recursive_directory_iterator(work_.Native()))
    EXPECT_NE(entry.path().filename(), "PDOXUSRS.NET") << entry.path();
}

// -o names a file that appears, or is replaced, only when the run went to
// its end; a failed run leaves it as it was, and a link there is replaced,
// never written through.
TEST_F(KzsqlTest, TheOutputFileIsReplacedOnlyBySuccessAndNeverThroughALink) {
  const std::string out = work_.Write("k.csv", "kept\n");
  const std::string missing = work_.Native() + "/new.csv";
  // The first case fails before any output, the second after a complete result, so a program that
  // opened the named file directly would already have overwritten it. The third is a contradiction
  // in the options, and the fourth names a file that does not exist and must not appear.
  const std::vector<std::string> failing[] = {
      {"-m", "csv", "-o", out, db_.Native(), "SELECT * FROM NOSUCH.DB"},
      {"-m", "csv", "-o", out, db_.Native(), "SELECT 1 AS A; SELECT * FROM NOSUCH.DB"},
      {"-o", out, "--export-sqlite=" + work_.Native() + "/x.db", db_.Native()},
      {"-m", "csv", "-o", missing, db_.Native(), "SELEKT"},
  };
  for (const auto& args : failing) {
    const Result r = Kzsql(args, work_.Native());
    EXPECT_NE(r.exit, 0) << args.back();
    EXPECT_EQ(kztest::ReadFile(out), "kept\n") << args.back();
  }
  EXPECT_EQ(Kzsql(failing[2], work_.Native()).exit, 2);  // -o with --export-sqlite is wrong usage
  const Result folder = Kzsql({"-o", work_.Native(), db_.Native(), "SELECT 1"}, work_.Native());
  // A folder as the output is found out before the run and counted as wrong usage, hence status 2
  // and not the 1 of a write that fails.
  EXPECT_EQ(folder.exit, 2);
  EXPECT_NE(folder.err.find("it is a folder"), std::string::npos) << folder.err;
  EXPECT_FALSE(fs::exists(work_.Native() + "/x.db"));
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(Kzsql({"-m", "csv", "-o", out, db_.Native(), "SELECT 1 AS A"}, work_.Native()).exit, 0);
  EXPECT_EQ(kztest::ReadFile(out), "A\r\n1\r\n");
  // The listing of a folder with an unreadable table still runs to its end.
  EXPECT_EQ(Kzsql({"-o", out, db_.Native()}, work_.Native()).exit, 1);
  // The run before this line ends with status 1 because of BROKEN.DB, yet the new listing is in
  // the file. Replacing the file depends on reaching the end of the run, not on status 0.
  EXPECT_NE(kztest::ReadFile(out).find("TREEMST.DB  version 12"), std::string::npos);
  // No scratch left: only the output, and the user's work folder (kz-<uid>)
  // that the engine keeps for SQLite's temporary files.
  std::vector<std::string> left;
  // Names that begin with kz- are left out of the list, so what remains has to be the output file
  // alone. A temporary file forgotten after one of the failed runs would appear here.
  for (const fs::directory_entry& e : fs::directory_iterator(work_.Native()))
    if (e.path().filename().string().rfind("kz-", 0) != 0) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{fs::path(out).filename().string()});
#ifndef _WIN32
  const std::string victim = work_.Write("victim", "theirs\n");
  const std::string link = work_.Native() + "/link.csv";
  fs::create_symlink(victim, link);
  EXPECT_EQ(Kzsql({"-m", "csv", "-o", link, db_.Native(), "SELECT 1 AS A"}, work_.Native()).exit, 0);
  // The file behind the link keeps its text, and the link itself has become a regular file with
  // the result. Writing through the link would have changed a file that the user never named.
  EXPECT_EQ(kztest::ReadFile(victim), "theirs\n");
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(kztest::ReadFile(link), "A\r\n1\r\n");
  // A device is written where it is, never replaced.
  const Result null = Kzsql({"-o", "/dev/null", db_.Native(), "SELECT 1"}, work_.Native());
  EXPECT_EQ(null.exit, 0) << null.err;
  // Replacing works by putting a new file in place of the name; done to a device, that would turn
  // /dev/null into an ordinary file for the whole machine. The check makes sure it is still a
  // device.
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
#endif
}

TEST_F(KzsqlTest, OptionsStandAnywhereAndUsageErrorsTakeOneLine) {
  const std::string sql = "SELECT SYSTEMKUBN FROM TREEMST.DB WHERE SYSTEMKUBN = 101";
  // Options may follow the operands. The double hyphen ends them, which the last case needs: its
  // SQL begins with a comment, and "-- a comment first" would otherwise be read as an option.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{db_.Native(), "-m", "csv", sql},
                                             {db_.Native(), sql, "--format=csv"},
                                             {"-m", "csv", db_.Native(), "--", sql},
                                             {db_.Native(), "--format", "csv", "--", "-- a comment first\n" + sql}}) {
    const Result r = Kzsql(args, work_.Native());
    EXPECT_EQ(r.out, "SYSTEMKUBN\r\n101\r\n") << args.back() << ": " << r.err;
  }
  // After "--" an option is an operand: here one too many.
  EXPECT_EQ(Kzsql({db_.Native(), "--", sql, "-m"}, work_.Native()).exit, 2);
  const std::pair<std::vector<std::string>, std::string> wrong[] = {
      {{db_.Native(), "--nope"}, "kzsql: unknown option --nope\n"},
      {{db_.Native(), sql, "-m"}, "kzsql: option -m needs a value\n"},
      {{db_.Native(), "--format=xml", sql}, "kzsql: unknown format xml"},
      {{"-m", "csv"}, "kzsql: no folder given\n"},
  };
  for (const auto& [args, message] : wrong) {
    const Result r = Kzsql(args, work_.Native());
    EXPECT_EQ(r.exit, 2) << message;
    std::string err = r.err;
    std::erase(err, '\r');  // standard error is in text mode on Windows
    EXPECT_EQ(err.rfind(message, 0), 0u) << err;
    // Exactly two line feeds: the message and the pointer to --help. A usage text printed in full
    // would hide the message that matters.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
    EXPECT_NE(err.find("\nTry 'kzsql --help' for more information.\n"), std::string::npos) << err;
  }
}

namespace {

// Whether text is one JSON value, and a value in it, by SQLite's JSON functions.
std::string JsonQuery(const std::string& sql, const std::string& json) {
  // The database in memory serves only to run SQLite's JSON functions, so the program's output is
  // judged by a parser that kzsql's writer did not supply. The document is bound as the parameter
  // ?1 and needs no quoting in the SQL.
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
  sqlite3_bind_text(stmt, 1, json.data(), static_cast<int>(json.size()), SQLITE_TRANSIENT);
  std::string value = "(no row)";
  // Malformed JSON makes the step fail, and the result then stays "(no row)", while a NULL result
  // gives "NULL". Both differ from the values the tests expect, so neither failure can pass for a
  // match.
  if (sqlite3_step(stmt) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    value = text != nullptr ? text : "NULL";
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return value;
}

}  // namespace

TEST_F(KzsqlTest, JsonIsOneArrayPerStatement) {
  const Result r = Kzsql({"-m", "json", db_.Native(),
                          "SELECT SYSTEMKUBN, BIKOU FROM TREEMST.DB; SELECT 1 AS A WHERE 0; SELECT 'x\ny' AS B"},
                         work_.Native());
  ASSERT_EQ(r.exit, 0) << r.err;
  // Each array begins on a line of its own.
  std::vector<std::string> arrays;
  for (size_t at = 0; at < r.out.size();) {
    // A closing bracket directly before a line feed is taken as the end of an array. The line feed
    // in the third statement's text does not disturb this, because JSON writes it as an escape;
    // the split leaves the line feed out and puts the bracket in.
    size_t end = r.out.find("]\n", at);
    ASSERT_NE(end, std::string::npos) << r.out;
    arrays.push_back(r.out.substr(at, end + 1 - at));
    at = end + 2;
  }
  ASSERT_EQ(arrays.size(), 3u) << r.out;
  for (const std::string& a : arrays) EXPECT_EQ(JsonQuery("SELECT json_valid(?1)", a), "1") << a;
  EXPECT_EQ(JsonQuery("SELECT json_array_length(?1)", arrays[0]), "2");
  EXPECT_EQ(JsonQuery("SELECT json_extract(?1, '$[0].BIKOU')", arrays[0]), "見積, \"書\"");
  EXPECT_EQ(JsonQuery("SELECT json_type(?1, '$[1].SYSTEMKUBN')", arrays[0]), "null");
  // A statement without rows still gives an array, so a reader can match the arrays to the
  // statements by position.
  EXPECT_EQ(arrays[1], "[]");
  EXPECT_EQ(JsonQuery("SELECT json_extract(?1, '$[0].B')", arrays[2]), "x\ny");
  // The listing is one array too; jsonl stays an object a line.
  const Result list = Kzsql({"-m", "json", db_.Native()}, work_.Native());
  EXPECT_EQ(JsonQuery("SELECT json_array_length(?1)", list.out), "2") << list.out;
  // Index 1 is TREEMST.DB, since the listing goes by name and BROKEN.DB comes first with an error
  // and no record count.
  EXPECT_EQ(JsonQuery("SELECT json_extract(?1, '$[1].records')", list.out), "2") << list.out;
  EXPECT_EQ(Kzsql({"-m", "jsonl", db_.Native(), "SELECT 1 AS A UNION ALL SELECT 2"}, work_.Native()).out,
            "{\"A\":1}\n{\"A\":2}\n");
}

#ifndef _WIN32
namespace {

// kzsql writing into a pipe whose reader is gone, with SIGPIPE as given:
// the wait status, and what it said on standard error.
std::pair<int, std::string> IntoAClosedPipe(void (*sigpipe)(int), const std::string& folder, const std::string& work) {
  int fds[2];
  if (pipe(fds) != 0) return {-1, "no pipe"};
  // The reading end is closed before the fork, so neither process holds it. The first write of
  // kzsql is then certain to meet a broken pipe, with no race against a reader that leaves later.
  close(fds[0]);
  const std::string err = work + "/err";
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    // The child leaves by _exit, which skips the destructors and buffered output it copied from
    // the test program. The values 126 and 127 differ from the statuses kzsql uses in these tests,
    // so a failed set-up is not taken for its answer.
    if (std::freopen(err.c_str(), "w", stderr) == nullptr) _exit(126);
    // The default action and an ignored signal both survive execl, unlike a handler function, so
    // kzsql starts with the disposition the test asked for.
    signal(SIGPIPE, sigpipe);
    setenv("KZ_BDE_CONFIG", (work + "/bde.cfg").c_str(), 1);
    setenv("TMPDIR", work.c_str(), 1);
    execl(KZSQL_PATH, "kzsql", folder.c_str(), "SELECT * FROM TREEMST.DB", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  int status = 0;
  // waitpid gives the raw wait status, which keeps an exit apart from a death by signal; the
  // caller takes it apart with the W macros.
  waitpid(pid, &status, 0);
  return {status, kztest::ReadFile(err)};
}

}  // namespace

// As cat and the sqlite3 shell: killed by SIGPIPE, or, with it ignored, a
// quiet end with status 0.
TEST_F(KzsqlTest, AClosedPipeEndsTheRunQuietly) {
  // With the default action the kernel ends the process at the failed write, before kzsql can say
  // a word. With the signal ignored, the write returns an error and the program itself has to end
  // quietly with status 0, though other write errors are reported and fail the run.
  const auto [killed, killedSaid] = IntoAClosedPipe(SIG_DFL, db_.Native(), work_.Native());
  EXPECT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGPIPE) << killed;
  EXPECT_EQ(killedSaid, "");
  const auto [ignored, ignoredSaid] = IntoAClosedPipe(SIG_IGN, db_.Native(), work_.Native());
  EXPECT_TRUE(WIFEXITED(ignored) && WEXITSTATUS(ignored) == 0) << ignored;
  EXPECT_EQ(ignoredSaid, "");
}
#endif

// An encrypted table's header is plain: the listing shows its layout without
// the password; only its rows need it.
TEST_F(KzsqlTest, AnEncryptedTableIsListedWithoutItsPassword) {
  // Without the broken table the listing can end with status 0, which shows that an encrypted
  // table alone does not count as unreadable.
  fs::remove(db_.Native() + "/BROKEN.DB");
  kztest::PxOptions secret;
  secret.password = "kz-secret";
  kztest::ParadoxWriter w({{"ID", 'S'}, {"NAME", 'A', 8}}, secret);
  w.Add({std::int64_t{7}, std::string("seven")});
  w.Write(db_.Native() + "/SECRET.DB");
  const Result list = Kzsql({db_.Native()}, work_.Native());
  EXPECT_EQ(list.exit, 0) << list.err;
  EXPECT_NE(list.out.find("SECRET.DB  version 12  records 1  code page 932 (header)  encrypted (without its password)\n"
                          "    ID                       Short     2\n    NAME "),
            std::string::npos)
      << list.out;
  const Result json = Kzsql({"-m", "jsonl", db_.Native()}, work_.Native());
  // "passwordKnown" is false because no password was given; the page, the record count and the
  // fields come from the header and are there all the same.
  EXPECT_NE(json.out.find(
                "{\"table\":\"SECRET.DB\",\"version\":12,\"records\":1,\"codePage\":932,\"codePageReason\":\"header\","
                "\"headerCodePage\":932,\"looksLike\":null,\"decodes\":true,\"encrypted\":true,"
                "\"passwordKnown\":false,\"fields\":[{\"name\":\"ID\""),
            std::string::npos)
      << json.out;
  const Result rows = Kzsql({db_.Native(), "SELECT * FROM SECRET.DB"}, work_.Native());
  EXPECT_EQ(rows.exit, 1);
  EXPECT_NE(rows.err.find("engine error 10498"), std::string::npos) << rows.err;
  auto env = WorkEnv(work_.Native());
  env.emplace_back("KZ_DATABASE_PASSWORD", "kz-secret");
  const Result withPassword = kztest::RunProgram(KZSQL_PATH, {db_.Native()}, env, {}, 60);
  // The line feed right after "encrypted" matters: it excludes the addition "(without its
  // password)" of the first listing, so the password must have been recognised.
  EXPECT_NE(withPassword.out.find("SECRET.DB  version 12  records 1  code page 932 (header)  encrypted\n"),
            std::string::npos)
      << withPassword.out;
  EXPECT_EQ(kztest::RunProgram(KZSQL_PATH, {"-m", "csv", db_.Native(), "SELECT NAME FROM SECRET.DB"}, env, {}, 60).out,
            "NAME\r\nseven\r\n");
}

namespace {

// UTF-8 text in a code page that the system's converter knows.
std::string In(const char* codePage, std::string_view utf8) {
  // The converter takes the target encoding first and the source second. A text that cannot be
  // converted becomes a visible marker, so a wrong sample shows up as a plain mismatch and not as
  // an exception in the set-up.
  return win::Converter(codePage, "UTF-8").Convert(utf8).value_or("<not converted>");
}

const std::vector<std::string> kRussian = {"Внешний мир", "Москва, улица Ленина", "Иванов Пётр Сергеевич",
                                           "Новосибирская область", "Телефон и адрес"};
const std::vector<std::string> kFrench = {"Société Générale", "Marié à Genève", "Élève de l'école", "Résumé du café",
                                          "Crème brûlée, garçon"};
// kFrench in HP Roman-8, which no system converter has.
const std::vector<std::string> kFrenchRoman8 = {"Soci\xC5t\xC5 G\xC5n\xC5rale", "Mari\xC5 \xC8 Gen\xC9ve",
                                                "\xDCl\xC9ve de l'\xC5\x63ole", "R\xC5sum\xC5 du caf\xC5",
                                                "Cr\xC9me br\xC3l\xC5\x65, gar\xB5on"};

// Tables in the shapes that real folders hold, whose headers say too little
// or the wrong thing about their text, each with one Alpha field of it.
class KzsqlCodePageTest : public ::testing::Test {
 protected:
  // One table as its header describes it, with the name and the values already in the bytes to be
  // stored. Keeping both apart from the claimed code page is what allows a header that contradicts
  // its text.
  struct Shape {
    const char* file;
    int versionId, headerCodePage, collation;
    const char* sortOrderName;
    std::string fieldName;            // as stored
    std::vector<std::string> values;  // as stored
  };
  static std::vector<std::string> All(const char* codePage, const std::vector<std::string>& utf8) {
    std::vector<std::string> out;
    for (const std::string& v : utf8) out.push_back(In(codePage, v));
    return out;
  }
  void SetUp() override {
    // The rows differ in what the program has to go by: no code page but a telling driver, no page
    // and a driver that misleads, a header the text does not fit, a wrong header in which the text
    // still decodes, and headers that are right. The expected lines of the first test below follow
    // this list.
    const Shape shapes[] = {
        {"CYR.DB", 4, 0, 0xC0, "", In("CP866", "Имя"), All("CP866", kRussian)},     // 3.5, Cyrillic driver
        {"CYRASCII.DB", 3, 0, 0x00, "", "NAME", All("CP866", kRussian)},            // 3.0, ascii driver
        {"CHINA.DB", 12, 936, 0x03, "china", "NAME", All("CP1251", kRussian)},      // the wrong header
        {"WINUS.DB", 12, 1252, 0x4C, "DBWINUS0", "NAME", All("CP1251", kRussian)},  // a wrong header that decodes
        {"ROMAN.DB", 11, 0, 0x14, "BLROM800", "NAME", kFrenchRoman8},               // code page 0
        {"INTL.DB", 12, 437, 0xB7, "intl", "NAME", All("CP437", kFrench)},
        {"ASCII.DB", 9, 850, 0x00, "ascii", "NAME", All("CP850", kFrench)},
    };
    for (const Shape& s : shapes) {
      kztest::PxOptions px;
      px.versionId = s.versionId;
      px.codePage = s.headerCodePage;
      px.collation = s.collation;
      px.sortOrderName = s.sortOrderName;
      // The second field numbers the records, so a statement can sort by it and bring the values
      // back in the order of the sample lists.
      kztest::ParadoxWriter w({{s.fieldName, 'A', 40}, {"N", 'I'}}, px);
      std::int64_t n = 0;
      for (const std::string& v : s.values) w.Add({v, ++n});
      w.Write(db_.Native() + "/" + s.file);
    }
  }
  Result Run(std::vector<std::string> args) { return Kzsql(std::move(args), work_.Native()); }
  // The values of the table's text field, one a line.
  std::string Values(const std::string& table, std::vector<std::string> options = {}) {
    // The caller's options are kept in front and the fixed arguments added behind them, so a
    // --codepage for one run can be passed in. Sorting by N makes the result comparable with Lines
    // of the same list.
    options.insert(options.end(), {"-m", "csv", "--no-header", db_.Native(), "SELECT * FROM " + table + " ORDER BY N"});
    const Result r = Run(options);
    EXPECT_EQ(r.exit, 0) << table << ": " << r.err;
    std::string values;
    for (size_t at = 0; at < r.out.size();) {
      const size_t end = r.out.find("\r\n", at);
      if (end == std::string::npos) break;
      std::string line = r.out.substr(at, end - at);
      // The last comma separates the number N, and searching from the end matters because some
      // values hold a comma. A line of the form "x, y",2 becomes "x, y" here, and the next step
      // takes the quotes off. Quotes doubled inside a value are not undone; the sample texts hold
      // none.
      line = line.substr(0, line.rfind(','));
      if (line.size() > 1 && line.front() == '"') line = line.substr(1, line.size() - 2);
      values += line + "\n";
      at = end + 2;
    }
    return values;
  }
  static std::string Lines(const std::vector<std::string>& values) {
    std::string lines;
    for (const std::string& v : values) lines += v + "\n";
    return lines;
  }
  ScratchFolder db_, work_;
};

}  // namespace

TEST_F(KzsqlCodePageTest, EachShapeDecodesRightOrIsFlaggedInTheListing) {
  const Result list = Run({db_.Native()});
  // Doubt about a code page is a remark in the listing, not an error, so the status stays 0 even
  // with two tables flagged.
  EXPECT_EQ(list.exit, 0) << list.err;
  EXPECT_EQ(list.err, "") << "the listing reads no values";
  for (const char* line : {
           "CYR.DB  version 4  records 5  code page 866 (hint)  plain\n    Имя ",
           "CYRASCII.DB  version 3  records 5  code page 850 (hint; text looks like 866)  plain\n",
           "CHINA.DB  version 12  records 5  code page 1251 (detected, header 936)  plain\n",
           "WINUS.DB  version 12  records 5  code page 1252 (header; text looks like 1251)  plain\n",
           "ROMAN.DB  version 11  records 5  code page Roman-8 (hint)  plain\n",
           "INTL.DB  version 12  records 5  code page 437 (header)  plain\n",
           "ASCII.DB  version 9  records 5  code page 850 (header)  plain\n",
       })
    EXPECT_NE(list.out.find(line), std::string::npos) << line << "\n" << list.out;
  // JSON: the page used, how, the header's, and the flag.
  const Result json = Run({"-m", "json", db_.Native()});
  EXPECT_EQ(JsonQuery("SELECT json_valid(?1)", json.out), "1") << json.out;
  // The fields are the page used, the reason, the header's page, the page the text looks like and
  // whether it decodes. CHINA.DB was moved away from its header because the text does not fit it,
  // while WINUS.DB keeps its wrong page since the text decodes there too. Roman-8, a name in the
  // listing, is the number 1051 here.
  const std::pair<std::string, std::string> fields[] = {
      {"CHINA.DB", "1251|detected|936|null|1"},
      {"WINUS.DB", "1252|header|1252|1251|1"},
      {"ROMAN.DB", "1051|hint|0|null|1"},
      {"CYRASCII.DB", "850|hint|0|866|1"},
  };
  for (const auto& [table, expected] : fields)
    EXPECT_EQ(JsonQuery("SELECT (value->>'codePage') || '|' || (value->>'codePageReason') || '|' || "
                        "(value->>'headerCodePage') || '|' || coalesce(value->>'looksLike', 'null') || '|' || "
                        "(value->>'decodes') FROM json_each(?1) WHERE value->>'table' = '" +
                            table + "'",
                        json.out),
              expected)
        << table;
  // The text decodes in the page chosen: right where the evidence supports
  // it, and shown as the lying header says where it is flagged.
  EXPECT_EQ(Values("CYR"), Lines(kRussian));
  EXPECT_EQ(Values("CHINA"), Lines(kRussian));
  EXPECT_EQ(Values("ROMAN"), Lines(kFrench));
  EXPECT_EQ(Values("INTL"), Lines(kFrench));
  EXPECT_EQ(Values("ASCII"), Lines(kFrench));
  // This is the first Russian line read as code page 1252: readable letters, but the wrong ones.
  // The flagged table is shown as its header says, and the change is left to the user.
  EXPECT_EQ(Values("WINUS").rfind("Âíåøíèé ìèð\n", 0), 0u);
}

TEST_F(KzsqlCodePageTest, StatementsThatReadAFlaggedTableSaySoOnceOnStandardError) {
  const Result r =
      Run({"-m", "csv", db_.Native(),
           "SELECT COUNT(*) FROM INTL.DB; SELECT COUNT(*) FROM WINUS.DB; SELECT winus.N FROM winus, CYRASCII "
           "WHERE winus.N = CYRASCII.N"});
  EXPECT_EQ(r.exit, 0) << r.err;
  std::string err = r.err;
  std::erase(err, '\r');
  // WINUS.DB is read by two statements, once as WINUS.DB and once as winus, and is still named
  // once. INTL.DB is read too but not in doubt, so it stays silent. Each message contains the
  // option that would correct the reading, ready to be copied.
  EXPECT_EQ(err,
            "kzsql: WINUS.DB: text read as code page 1252 (header): text looks like 1251; --codepage=WINUS.DB=1251 "
            "reads it so\n"
            "kzsql: CYRASCII.DB: text read as code page 850 (hint): text looks like 866; --codepage=CYRASCII.DB=866 "
            "reads it so\n");
  EXPECT_EQ(Run({db_.Native(), "SELECT * FROM INTL.DB"}).err, "") << "a table that is not flagged is not named";
}

TEST_F(KzsqlCodePageTest, OptionsNameEveryTableOrOneByNumberOrName) {
  // One table, named as SQL names it: any letter case, with or without .DB.
  for (const char* option : {"--codepage=WINUS=1251", "--codepage=winus.db=cp1251", "--codepage=WiNuS=windows-1251"}) {
    // The three spellings vary the letter case, the extension and the form of the page: a bare
    // number, cp1251 and windows-1251. The text has to come out as the original Russian with each.
    EXPECT_EQ(Values("WINUS", {option}), Lines(kRussian)) << option;
    const Result list = Run({option, db_.Native()});
    EXPECT_NE(list.out.find("WINUS.DB  version 12  records 5  code page 1251 (option, header 1252)  plain\n"),
              std::string::npos)
        << option << "\n"
        << list.out;
    EXPECT_NE(list.out.find("INTL.DB  version 12  records 5  code page 437 (header)  plain\n"), std::string::npos)
        << "the other tables keep their choice";
    // A page chosen by the user ends the warnings, even though the header still says otherwise;
    // the listing keeps showing the header's page beside it.
    const Result quiet = Run({option, db_.Native(), "SELECT * FROM WINUS"});
    EXPECT_EQ(quiet.err, "") << "the page named is no longer doubted";
  }
  // Repeated: the last for a table counts, and each table has its own.
  EXPECT_EQ(Values("CYRASCII", {"--codepage=cyrascii=437", "--codepage=WINUS=1251", "--codepage=CYRASCII=866"}),
            Lines(kRussian));
  // Every table, by number (the old form) or name; a table's own wins.
  const Result all = Run({"--codepage=roman8", "--codepage=ASCII=850", db_.Native()});
  EXPECT_NE(all.out.find("ROMAN.DB  version 11  records 5  code page Roman-8 (option)  plain\n"), std::string::npos)
      << all.out;
  // The general page roman8 applies to the other tables, but the table's own option takes
  // precedence, wherever the two stand on the command line.
  EXPECT_NE(all.out.find("ASCII.DB  version 9  records 5  code page 850 (option)  plain\n"), std::string::npos);
  EXPECT_EQ(Values("ROMAN", {"--codepage=1051"}), Lines(kFrench));
  // A page named wrongly is flagged too, and its unreadable values fail.
  const Result wrongPage = Run({"--codepage=CHINA=shift_jis", db_.Native()});
  EXPECT_NE(wrongPage.out.find("CHINA.DB  version 12  records 5  code page 932 (option, header 936; text does not "
                               "decode, looks like 1251)  plain\n"),
            std::string::npos)
      << wrongPage.out;
  const Result unreadable = Run({"--codepage=CHINA=shift_jis", db_.Native(), "SELECT * FROM CHINA"});
  // A page that cannot decode the text turns the run into a failure, whereas a doubtful page that
  // decodes only warns. The warning comes first on standard error, before the error of the value
  // itself.
  EXPECT_EQ(unreadable.exit, 1);
  std::string said = unreadable.err;
  std::erase(said, '\r');  // standard error is in text mode on Windows
  EXPECT_EQ(said.rfind("kzsql: CHINA.DB: text read as code page 932 (option): text does not decode, looks "
                       "like 1251; --codepage=CHINA.DB=1251 reads it so\n",
                       0),
            0u)
      << said;
  EXPECT_EQ(Values("CHINA", {"--codepage=1251"}), Lines(kRussian));
  // Wrong values are usage errors of one line.
  const std::pair<std::string, std::string> wrong[] = {
      {"--codepage=cp9999", "kzsql: unknown code page 'cp9999' (a number such as 866"},
      {"--codepage=WINUS=klingon", "kzsql: unknown code page 'klingon'"},
      {"--codepage=0", "kzsql: unknown code page '0'"},
      {"--codepage==866", "kzsql: --codepage==866 names no table"},
      {"--codepage=NOSUCH=866", "kzsql: --codepage=NOSUCH=866: the folder has no table NOSUCH\n"},
  };
  for (const auto& [option, message] : wrong) {
    // SELECT 1 reads no table, so the wrong option has to be found before any statement runs; the
    // empty output checked below confirms it.
    const Result r = Run({option, db_.Native(), "SELECT 1"});
    EXPECT_EQ(r.exit, 2) << option;
    std::string err = r.err;
    std::erase(err, '\r');
    EXPECT_EQ(err.rfind(message, 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(KzsqlCodePageTest, TheExportTakesTheSameChoice) {
  const std::string file = work_.Native() + "/out.db";
  const Result r = Run({"--export-sqlite=" + file, db_.Native()});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.err.find("kzsql: WINUS.DB: text read as code page 1252 (header): text looks like 1251"),
            std::string::npos)
      << r.err;
  // The first and the last occurrence are the same position, so the name appears exactly once
  // although the export reads the table's text throughout.
  EXPECT_EQ(r.err.find("WINUS.DB:"), r.err.rfind("WINUS.DB:")) << "named once: " << r.err;
  const auto text = [](const std::vector<std::string>& values) {
    std::vector<std::string> rows;
    for (const std::string& v : values) rows.push_back("text:" + v);
    return rows;
  };
  EXPECT_EQ(ExportedRows(file, "SELECT NAME FROM ROMAN ORDER BY N"), text(kFrench));
  EXPECT_EQ(ExportedRows(file, "SELECT NAME FROM CHINA ORDER BY N"), text(kRussian));
  EXPECT_EQ(ExportedRows(file, "SELECT \"Имя\" FROM CYR ORDER BY N"), text(kRussian));
  // A second file is needed because an export does not replace an existing one. With the page
  // given for WINUS, the exported text is the original and no longer the mistaken reading.
  const std::string fixed = work_.Native() + "/fixed.db";
  const Result again = Run({"--export-sqlite=" + fixed, "--codepage=WINUS=1251", db_.Native()});
  EXPECT_EQ(again.exit, 0) << again.err;
  EXPECT_EQ(ExportedRows(fixed, "SELECT NAME FROM WINUS ORDER BY N"), text(kRussian));
}

// BCD digits above 9 read as 0 are named once per column.
TEST_F(KzsqlTest, JunkDigitsInBcdValuesAreReportedOncePerColumn) {
  // 1 with the junk nibble B where its first decimal would be: read as 1.00.
  const kztest::PxRaw junk{"\xC2" + std::string(14, '\0') + "\x01\xB3"};
  kztest::ParadoxWriter w({{"ID", 'I'}, {"AMOUNT", '#', 2}, {"OTHER", '#', 2}});
  // The junk stands in records 1 and 3 of AMOUNT only. OTHER is clean and must not be named, and
  // its NULL in the third record must not be counted as junk.
  w.Add({std::int64_t{1}, junk, kztest::PxDecimal{"1.5"}});
  w.Add({std::int64_t{2}, kztest::PxDecimal{"2.25"}, kztest::PxDecimal{"3"}});
  w.Add({std::int64_t{3}, junk, kztest::PxCell{}});
  w.Write(db_.Native() + "/JUNK.DB");
  const Result r = Kzsql(
      {"-m", "csv", db_.Native(), "SELECT ID, AMOUNT FROM JUNK.DB; SELECT SUM(AMOUNT), SUM(OTHER) FROM JUNK; SELECT 1"},
      work_.Native());
  EXPECT_EQ(r.exit, 0) << r.err;
  // The first sum adds 1.00, 2.25 and 1.00 to 4.25, so calculations use the same repaired value as
  // the output; the second adds 1.5 and 3 and passes over the NULL.
  EXPECT_EQ(r.out, "ID,AMOUNT\r\n1,1.00\r\n2,2.25\r\n3,1.00\r\nSUM(AMOUNT),SUM(OTHER)\r\n4.25,4.5\r\n1\r\n1\r\n");
  std::string err = r.err;
  std::erase(err, '\r');
  // Two statements read the column, yet the message says 2 records and not 4: a record counts once
  // however often the run reads it.
  EXPECT_EQ(err,
            "kzsql: JUNK.DB: column AMOUNT: 2 records with BCD digits that are no decimal digits, read as 0 from the "
            "first of them on\n");
  EXPECT_EQ(Kzsql({db_.Native(), "SELECT ID FROM JUNK"}, work_.Native()).err, "") << "only the values read count";

  const std::string folder = std::string(KZ_SAMPLES_DIR) + "/public/paradoxdriver/fields";
  if (!fs::exists(folder + "/bcd.db")) GTEST_SKIP() << "no sample tables at " KZ_SAMPLES_DIR;
  const Result sample = Kzsql({"-m", "csv", folder, "SELECT * FROM bcd"}, work_.Native());
  EXPECT_EQ(sample.exit, 0) << sample.err;
  EXPECT_EQ(sample.err.rfind("kzsql: bcd.db: column C: ", 0), 0u) << sample.err;
  EXPECT_EQ(std::count(sample.err.begin(), sample.err.end(), '\n'), 1) << sample.err;
}

// --- Damaged tables ----------------------------------------------------------------

namespace {

// Counts the places where piece occurs, without overlap, since the search goes on behind each hit.
// The name fits when the piece is a line end or a text that occurs once in a line. The piece must
// not be empty, as the search would then stay where it is.
unsigned Lines(const std::string& text, const std::string& piece) {
  unsigned n = 0;
  for (size_t at = 0; (at = text.find(piece, at)) != std::string::npos; at += piece.size()) ++n;
  return n;
}

// Tables with memos the .MB holds (even IDs) and memos held wholly in their
// leader (odd IDs), damaged as rescued folders are.
class KzsqlDamageTest : public KzsqlTest {
 protected:
  static constexpr int kRecords = 300;
  // Fourteen whole blocks of 20 records and the 5 left in the last one make 285. IDs run in the
  // order of the records, so this is also the highest ID that survives.
  static constexpr int kKept = 285;  // the cut block keeps 5 of its 20 records

  // The length depends on the digits of the ID: 207 bytes for ID 2, 209 for ID 100. The report
  // test calculates the declared length from this same function.
  static std::string LongMemo(int id) { return "memo " + std::to_string(id) + " " + std::string(200, 'm'); }

  // CUT.DB: 15 blocks of 20 records, the last cut after its 5th; .MB missing.
  // COUNT.DB: whole, but its header counts 5 records more than its chain holds.
  void SetUp() override {
    KzsqlTest::SetUp();
    fs::remove(db_.Native() + "/BROKEN.DB");
    kztest::PxOptions small;
    small.blockSizeKB = 1;
    // The record count per block is fixed so that the cut can be calculated: 6 bytes of block
    // header and 20 records of 42 bytes need 846 bytes, which fits a block of 1 KB.
    small.recordsPerBlock = 20;
    kztest::ParadoxWriter w({{"ID", 'S'}, {"NAME", 'A', 20}, {"NOTE", 'M', 20}}, small);
    for (int id = 1; id <= kRecords; ++id)
      w.Add({std::int64_t{id}, "name " + std::to_string(id), id % 2 == 0 ? LongMemo(id) : std::string("short")});
    const kztest::ParadoxWriter::Files files = w.Build();
    const size_t recordSize = 2 + 20 + 20;
    std::string db = files.db;
    // The cut below assumes that the file ends with block 15. If the writer laid the table out
    // differently, the damage would land elsewhere, so the set-up stops here instead.
    ASSERT_EQ(db.size(), w.BlockOffset(15) + w.BlockSize());
    // From the start of the last block this keeps its 6 header bytes, five records of 42 bytes and
    // 7 bytes of the sixth, 223 in all. The stray 7 bytes test that a partial record is not read
    // as one.
    db.resize(w.BlockOffset(15) + 6 + 5 * recordSize + 7);
    db_.Write("CUT.DB", db);
    std::string counted = files.db;
    // The count is stored low byte first: 305 is 1 times 256 plus 49, so 49 goes here and 1 into
    // the next byte. The chain still holds 300 records.
    counted[bde::pxlayout::kRecordCount] = static_cast<char>(kRecords + 5 - 256);
    counted[bde::pxlayout::kRecordCount + 1] = 1;
    db_.Write("COUNT.DB", counted);
    db_.Write("COUNT.MB", files.mb);
  }
};

}  // namespace

// Without --salvage a damaged table fails with the engine's error, as the
// system's own path has it, and the message says that --salvage exists.
TEST_F(KzsqlDamageTest, WithoutSalvageADamagedTableFailsWithAHint) {
  for (const char* table : {"CUT.DB", "COUNT.DB"}) {
    const Result r = Kzsql({db_.Native(), std::string("SELECT COUNT(*) FROM ") + table}, work_.Native());
    EXPECT_EQ(r.exit, 1) << table;
    // The code is left open at its last digit because the two tables are damaged in different ways
    // and need not give the same one.
    EXPECT_NE(r.err.find("(engine error 896"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--salvage reads what can be read"), std::string::npos) << r.err;
  }
  const Result list = Kzsql({db_.Native()}, work_.Native());
  EXPECT_EQ(list.exit, 1);
  EXPECT_NE(list.err.find("--salvage reads what can be read"), std::string::npos) << list.err;
  // Other errors give no such hint.
  EXPECT_EQ(Kzsql({db_.Native(), "SELECT * FROM NOSUCH.DB"}, work_.Native()).err.find("--salvage"), std::string::npos);
}

// Blob cells, not tables, become unavailable: NULL in every format, counted
// on standard error per table and column, the status 1 once every row is
// written, the -o file committed and the table exported.
TEST_F(KzsqlDamageTest, UnavailableBlobCellsAreNullAndCountedPerColumn) {
  std::string db = kztest::ReadFile(db_.Native() + "/COUNT.DB");
  // Only the low byte has to change, from 49 back to 44; the high byte is 1 for 300 as for 305.
  // The table is then sound, and whatever is lost below comes from its blob file.
  db[bde::pxlayout::kRecordCount] = static_cast<char>(kRecords - 256);  // the count made right again
  db_.Write("MEMO.DB", db);
  std::string mb = kztest::ReadFile(db_.Native() + "/COUNT.MB");
  // A count of 0 stands for "not known beforehand": which memos survive in half a file depends on
  // how the writer laid them out. For that case only the comparison of the two counts further down
  // applies.
  const struct {
    const char* name;
    std::optional<std::string> mb;
    unsigned unavailable;
  } cases[] = {
      {"missing", std::nullopt, kRecords / 2},
      {"zeroed", std::string(mb.size(), '\0'), kRecords / 2},
      {"cut in half", mb.substr(0, mb.size() / 2), 0},  // counted below: some are whole
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(db_.Native() + "/MEMO.MB");
    if (c.mb) db_.Write("MEMO.MB", *c.mb);
    const std::string sql = "SELECT ID, NOTE FROM MEMO.DB WHERE ID <= 4";
    const Result csv = Kzsql({"-m", "csv", db_.Native(), sql}, work_.Native());
    if (c.unavailable != 0) {
      EXPECT_EQ(csv.exit, 1);
      EXPECT_EQ(Lines(csv.err, "MEMO.DB: column NOTE: "), 1u) << csv.err;
      // The odd IDs keep their text because a short memo lies wholly in the record's leader. Only
      // the even ones, whose text was in the .MB file, come out empty.
      EXPECT_EQ(csv.out, "ID,NOTE\r\n1,short\r\n2,\r\n3,short\r\n4,\r\n");
      EXPECT_EQ(Kzsql({"-m", "jsonl", db_.Native(), sql}, work_.Native()).out,
                "{\"ID\":1,\"NOTE\":\"short\"}\n{\"ID\":2,\"NOTE\":null}\n{\"ID\":3,\"NOTE\":\"short\"}\n"
                "{\"ID\":4,\"NOTE\":null}\n");
      EXPECT_NE(Kzsql({db_.Native(), sql}, work_.Native()).out.find("2   NULL\n"), std::string::npos);
    }
    // Every row is read: the count of values unavailable is the whole table's,
    // one line per reason.
    const Result all =
        Kzsql({"-m", "csv", "--no-header", db_.Native(), "SELECT COUNT(*), COUNT(NOTE) FROM MEMO.DB"}, work_.Native());
    // COUNT(NOTE) passes over NULL, so the difference from 300 is the number of memos that came
    // back as NULL; the table was written without any. std::stoi stops at the line end behind the
    // number.
    const unsigned nulls = kRecords - static_cast<unsigned>(std::stoi(all.out.substr(all.out.find(',') + 1)));
    EXPECT_EQ(all.out.rfind("300,", 0), 0u) << all.out;
    if (c.unavailable != 0) {
      EXPECT_EQ(nulls, c.unavailable);
    }
    EXPECT_GT(nulls, 0u);
    unsigned told = 0;
    // Each reason has a line of its own, so the numbers are added up. The search text is 22
    // characters long and the count follows it directly; the sum has to equal the NULLs that SQL
    // saw, so no value is lost unreported or counted twice.
    for (size_t at = 0; (at = all.err.find("MEMO.DB: column NOTE: ", at)) != std::string::npos; ++at)
      told += static_cast<unsigned>(std::stoi(all.err.substr(at + 22)));
    EXPECT_EQ(told, nulls) << all.err;
    EXPECT_EQ(all.exit, 1);
    EXPECT_EQ(all.err.find("engine error"), std::string::npos) << all.err;
  }
  // The blob file's loss alone loses nothing while no value in it is read.
  const Result ids = Kzsql({db_.Native(), "SELECT COUNT(ID) FROM MEMO.DB"}, work_.Native());
  // The statement names only ID, and the lost file does not matter to it. Blobs therefore have to
  // be fetched when a value is asked for and not when the table is opened.
  EXPECT_EQ(ids.exit, 0) << ids.err;
  // -o holds everything readable and is committed; the export keeps the table.
  const std::string out = work_.Native() + "/memo.csv";
  const Result file = Kzsql({"-m", "csv", "-o", out, db_.Native(), "SELECT ID, NOTE FROM MEMO.DB"}, work_.Native());
  EXPECT_EQ(file.exit, 1);
  // The header and 300 records make 301 line ends, as no memo contains a line break. Despite
  // status 1 the file is complete and in place.
  EXPECT_EQ(Lines(kztest::ReadFile(out), "\r\n"), kRecords + 1u);
  fs::remove(db_.Native() + "/MEMO.MB");
  const std::string exported = work_.Native() + "/memo.db";
  const Result r = Kzsql({"--export-sqlite=" + exported, db_.Native()}, work_.Native());
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.err.find("MEMO.DB skipped"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("MEMO.DB: column NOTE: 150 values unavailable"), std::string::npos) << r.err;
  // The 150 memos held in their leaders are there, and the smallest is "short" because the
  // unavailable ones are NULL and do not take part in MIN.
  EXPECT_EQ(ExportedRows(exported, "SELECT COUNT(*), COUNT(NOTE), MIN(NOTE) FROM MEMO"),
            std::vector<std::string>{"int:300|int:150|text:short"});
}

// --salvage reads every record that the damage left, and tells of each loss:
// a line per table and column on standard error, or one JSON object per
// finding in the report.
TEST_F(KzsqlDamageTest, SalvageReadsWhatIsLeftAndReportsEveryLoss) {
  const Result cut = Kzsql({"--salvage", "-m", "csv", "--no-header", db_.Native(), "SELECT ID, NAME, NOTE FROM CUT.DB"},
                           work_.Native());
  EXPECT_EQ(cut.exit, 1);
  std::string expected;
  for (int id = 1; id <= kKept; ++id)
    expected += std::to_string(id) + ",name " + std::to_string(id) + "," + (id % 2 == 0 ? "" : "short") + "\r\n";
  // All 285 records appear, including the five in front of the cut; memos of even IDs are empty
  // since CUT.DB has no blob file at all.
  EXPECT_EQ(cut.out, expected);
  std::string err = cut.err;
  std::erase(err, '\r');  // standard error is in text mode on Windows
  // The records the cut block lost, once (the header's count tells of the same).
  EXPECT_NE(err.find("kzsql: CUT.DB: damaged, 3 findings; 15 records known lost, 0 recovered"), std::string::npos)
      << err;
  EXPECT_NE(err.find("kzsql: CUT.DB: the blob file is missing"), std::string::npos) << err;
  // Among the IDs 1 to 285 there are 142 even ones, so that many memos needed the blob file. The
  // 15 records lost with the cut block are not counted here again.
  EXPECT_NE(err.find("kzsql: CUT.DB: column NOTE: 142 values unavailable (the blob file is missing)\n"),
            std::string::npos)
      << err;
  // Three lines in all: the damage to the table, the missing blob file and the column's
  // unavailable values. A line for each lost cell would bury them.
  EXPECT_EQ(Lines(err, "\n"), 3u) << err;

  const Result counted = Kzsql(
      {"--salvage", "-m", "csv", "--no-header", db_.Native(), "SELECT COUNT(*), COUNT(NOTE), MAX(ID) FROM COUNT.DB"},
      work_.Native());
  EXPECT_EQ(counted.exit, 1);
  // The chain yields 300 records while the header promises 305, and the difference is reported as
  // 5 lost. The status is 1 even though the data shown is complete as far as the chain goes.
  EXPECT_EQ(counted.out, "300,300,300\r\n");  // the chain is trusted over the header
  EXPECT_NE(counted.err.find("COUNT.DB: damaged, 1 finding; 5 records known lost"), std::string::npos) << counted.err;

  // The report: one JSON object a line, the summary's table lines left to it.
  const std::string report = work_.Native() + "/damage.jsonl";
  const Result r = Kzsql({"--salvage", "--damage-report=" + report, "-m", "csv", db_.Native(),
                          "SELECT COUNT(NOTE) AS N FROM CUT.DB; SELECT COUNT(*) AS N FROM COUNT.DB"},
                         work_.Native());
  EXPECT_EQ(r.exit, 1);
  // The count of 143 is that of the odd IDs up to 285, whose memos need no blob file.
  EXPECT_EQ(r.out, "N\r\n143\r\nN\r\n300\r\n");
  EXPECT_EQ(r.err.find("damaged,"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("CUT.DB: column NOTE: 142 values unavailable"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("findings written to " + report), std::string::npos) << r.err;
  const std::string text = kztest::ReadFile(report);
  std::map<std::string, unsigned> kinds;
  std::set<std::string> rows;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = text.substr(at, end - at);
    ASSERT_EQ(JsonQuery("SELECT json_valid(?1) AND json_type(?1) = 'object'", line), "1") << line;
    const std::string kind = JsonQuery("SELECT json_extract(?1, '$.kind')", line);
    // The key joins the table and the kind, so findings of the two tables are counted apart
    // although they share one report.
    ++kinds[JsonQuery("SELECT json_extract(?1, '$.table')", line) + " " + kind];
    if (kind == "unavailable-value") {
      // The report counts rows from 0 and the IDs start at 1, and the records lie in the order of
      // their IDs; row 1 is therefore ID 2. From it follow the declared length, 207 in that case,
      // and the expectation that only even IDs are reported.
      const int id = std::stoi(JsonQuery("SELECT json_extract(?1, '$.row')", line)) + 1;
      EXPECT_EQ(JsonQuery("SELECT json_extract(?1, '$.column') || ' ' || json_extract(?1, '$.declaredLength') || ' ' "
                          "|| json_extract(?1, '$.code')",
                          line),
                "NOTE " + std::to_string(LongMemo(id).size()) + " 8714")
          << line;
      EXPECT_EQ(id % 2, 0) << line;
      // Ten hexadecimal digits are the first five bytes. The leader still holds the beginning of
      // the lost text, and the report passes it on as the only part of the memo that is left.
      EXPECT_EQ(JsonQuery("SELECT json_extract(?1, '$.leader')", line).substr(0, 10), "6d656d6f20") << line;  // "memo "
      rows.insert(JsonQuery("SELECT json_extract(?1, '$.row')", line));
    } else if (kind == "block-cut") {
      EXPECT_EQ(JsonQuery("SELECT json_extract(?1, '$.block') || ' ' || json_extract(?1, '$.recordsLost')", line),
                "15 15")
          << line;
    }
  }
  EXPECT_EQ(kinds["CUT.DB unavailable-value"], 142u) << text.substr(0, 2000);
  // The set holds distinct rows, so together with the count above this proves that no value was
  // reported twice.
  EXPECT_EQ(rows.size(), 142u);
  EXPECT_EQ(kinds["CUT.DB block-cut"], 1u) << text.substr(0, 2000);
  EXPECT_EQ(kinds["CUT.DB blob-file-missing"], 1u);
  EXPECT_EQ(kinds["COUNT.DB record-count"], 1u);

  // The export with salvage keeps what was read.
  const std::string exported = work_.Native() + "/cut.db";
  const Result e = Kzsql({"--salvage", "--export-sqlite=" + exported, db_.Native()}, work_.Native());
  EXPECT_EQ(e.exit, 1);
  // The numbers match those of the statement: salvage gives the export the same 285 records, with
  // the lost memos as NULL.
  EXPECT_EQ(ExportedRows(exported, "SELECT COUNT(*), MAX(ID), COUNT(NOTE) FROM CUT"),
            std::vector<std::string>{"int:285|int:285|int:143"});
  EXPECT_EQ(ExportedRows(exported, "SELECT COUNT(*) FROM COUNT"), std::vector<std::string>{"int:300"});
  // The listing gives the records read.
  EXPECT_NE(Kzsql({"--salvage", db_.Native()}, work_.Native()).out.find("CUT.DB  version 12  records 285 "),
            std::string::npos);
}

// The report is written as -o is: never through a link, and a healthy folder
// gives an empty one and status 0; salvage then changes nothing.
TEST_F(KzsqlDamageTest, TheReportIsReplacedNeverWrittenThroughALink) {
  fs::remove(db_.Native() + "/CUT.DB");
  fs::remove(db_.Native() + "/COUNT.DB");
  fs::remove(db_.Native() + "/COUNT.MB");
  const std::string report = work_.Native() + "/report.jsonl";
  const std::string sql = "SELECT * FROM TREEMST.DB";
  const Result plain = Kzsql({"-m", "csv", db_.Native(), sql}, work_.Native());
  // The report's path is given as a separate argument here and after an equals sign elsewhere, so
  // both forms of the option are tested.
  const Result healthy =
      Kzsql({"--salvage", "--damage-report", report, "-m", "csv", db_.Native(), sql}, work_.Native());
  EXPECT_EQ(healthy.exit, 0) << healthy.err;
  EXPECT_EQ(healthy.out, plain.out);
  EXPECT_EQ(healthy.err, "");
  // The report is made even with nothing to tell. An empty file says that the run looked and found
  // no damage, which an absent one could not.
  EXPECT_TRUE(fs::exists(report));
  EXPECT_EQ(kztest::ReadFile(report), "");
  // A folder in place of the report is wrong usage, as it is for -o.
  EXPECT_EQ(Kzsql({"--damage-report=" + work_.Native(), db_.Native(), sql}, work_.Native()).exit, 2);
#ifndef _WIN32
  const std::string victim = work_.Write("victim", "theirs\n");
  const std::string link = work_.Native() + "/link.jsonl";
  fs::create_symlink(victim, link);
  kztest::ParadoxWriter w({{"ID", 'S'}, {"NOTE", 'M', 11}});
  w.Add({std::int64_t{1}, std::string(100, 'x')});
  w.Write(db_.Native() + "/MEMO.DB");
  fs::remove(db_.Native() + "/MEMO.MB");
  // The report is written without --salvage as well, and although the run ends with status 1: the
  // unavailable value is no reason to throw the findings away.
  EXPECT_EQ(Kzsql({"--damage-report=" + link, db_.Native(), "SELECT * FROM MEMO.DB"}, work_.Native()).exit, 1);
  EXPECT_EQ(kztest::ReadFile(victim), "theirs\n");
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(Lines(kztest::ReadFile(link), "\"kind\":\"unavailable-value\""), 1u);
#endif
}

// The shared sample MEMBRE.DB ships without its .MB: its rows, with the memos
// the .MB held as NULL (the engine refused them with 8714 before).
TEST(KzsqlSamples, MembreWithoutItsBlobFile) {
  const std::string folder = std::string(KZ_SAMPLES_DIR) + "/public/paradoxReader";
  if (!fs::exists(folder + "/MEMBRE.DB")) GTEST_SKIP() << "no MEMBRE.DB at " << folder;
  // The sample is of use only while its blob file is absent, so a folder in which someone has
  // added the file skips the test and does not fail it.
  if (fs::exists(folder + "/MEMBRE.MB")) GTEST_SKIP() << "MEMBRE.DB has its .MB here";
  ScratchFolder work;
  const Result r = Kzsql({"-m", "csv", folder, "SELECT Code, length(Memo) AS L FROM \"MEMBRE.DB\""}, work.Native());
  EXPECT_EQ(r.exit, 1);
  // One header line and six records, so no row is dropped for the sake of a memo that cannot be
  // read.
  EXPECT_EQ(Lines(r.out, "\r\n"), 7u) << r.out;
  // The length of a NULL is NULL, which leaves the cell empty; a memo replaced by an empty text
  // would give 0 here.
  EXPECT_EQ(r.out.rfind("Code,L\r\nM0001,\r\n", 0), 0u) << r.out;
  EXPECT_NE(r.err.find("MEMBRE.DB: column Memo: 2 values unavailable (the blob file is missing)"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("engine error"), std::string::npos) << r.err;
}

// --- Several passwords ---------------------------------------------------------------

// A folder whose tables have different passwords reads in one run: the
// variable's password and a private password file's, tried in turn. The file
// is read only when a table is encrypted, and never shown.
TEST_F(KzsqlTest, TablesOfSeveralPasswordsReadInOneRun) {
  const std::pair<const char*, const char*> tables[] = {{"ALPHA.DB", "alpha-pw"}, {"BETA.DB", "beta pw 2"}};
  for (const auto& [table, password] : tables) {
    kztest::PxOptions secret;
    secret.password = password;
    kztest::ParadoxWriter w({{"NAME", 'A', 8}}, secret);
    // The first four letters of the file's name become the value, so the combined result shows
    // which table each row came from.
    w.Add({std::string(table, 4)});
    w.Write(db_.Native() + "/" + table);
  }
  const std::string sql = "SELECT NAME FROM ALPHA.DB UNION ALL SELECT NAME FROM BETA.DB";
  const std::string both = "NAME\r\nALPH\r\nBETA\r\n";
  // The file begins with a UTF-8 byte order mark, mixes CR LF with a bare line feed, has an empty
  // line and holds a password with blanks in it. The mark and the line ends must not become part
  // of a password, and the blanks must stay.
  const std::string file = work_.Write("passwords",
                                       "\xEF\xBB\xBF"
                                       "alpha-pw\r\n\r\nbeta pw 2\n");
  // The file has to be private before the first run, since one that others may read is refused;
  // the test loosens the same file later to show that.
  kztest::Share(file, kztest::Readers::OwnerAlone);
  const Result fromFile = Kzsql({"-m", "csv", "--password-file=" + file, db_.Native(), sql}, work_.Native());
  EXPECT_EQ(fromFile.exit, 0) << fromFile.err;
  EXPECT_EQ(fromFile.out, both);
  // The variable's and the file's together.
  const std::string beta = work_.Write("beta", "beta pw 2\n");
  kztest::Share(beta, kztest::Readers::OwnerAlone);
  // The variable opens the first table and this second file the other, so neither source alone
  // would do. The result shows that the two are combined and that one does not replace the other.
  auto env = WorkEnv(work_.Native());
  env.emplace_back("KZ_DATABASE_PASSWORD", "alpha-pw");
  EXPECT_EQ(kztest::RunProgram(KZSQL_PATH, {"-m", "csv", "--password-file", beta, db_.Native(), sql}, env, {}, 60).out,
            both);
  // One password alone opens one table.
  const Result one = kztest::RunProgram(KZSQL_PATH, {"-m", "csv", db_.Native(), sql}, env, {}, 60);
  // A single statement reads both tables, so the one that stays locked fails the statement and the
  // run, although the other could be opened.
  EXPECT_EQ(one.exit, 1);
  EXPECT_NE(one.err.find("engine error 10498"), std::string::npos) << one.err;
  // The listing knows every table's password.
  const Result list = Kzsql({"--password-file=" + file, db_.Native()}, work_.Native());
  EXPECT_NE(list.out.find("ALPHA.DB  version 12  records 1  code page 932 (header)  encrypted\n"), std::string::npos)
      << list.out;
  EXPECT_NE(list.out.find("BETA.DB  version 12  records 1  code page 932 (header)  encrypted\n"), std::string::npos);
  // A file that others may read is refused, as kzsql.cfg is; a missing one too.
  kztest::Share(file, kztest::Readers::Everyone);
  const Result shared = Kzsql({"-m", "csv", "--password-file=" + file, db_.Native(), sql}, work_.Native());
  EXPECT_EQ(shared.exit, 1);
  EXPECT_NE(shared.err.find("may be read or written by others"), std::string::npos) << shared.err;
  // The refusal comes before any row or header is written, so the output is empty and not half a
  // result.
  EXPECT_EQ(shared.out, "");
  const Result missing =
      Kzsql({"-m", "csv", "--password-file=" + work_.Native() + "/none", db_.Native(), sql}, work_.Native());
  EXPECT_EQ(missing.exit, 1);
  EXPECT_NE(missing.err.find("Cannot open the password file"), std::string::npos) << missing.err;
  // Both passwords are looked for in the outputs of two good runs and two refused ones, on either
  // stream. Messages about the file may name its path but must not show what is in it.
  for (const Result* r : {&fromFile, &list, &shared, &missing})
    for (const auto& [table, password] : tables) {
      EXPECT_EQ(r->out.find(password), std::string::npos);
      EXPECT_EQ(r->err.find(password), std::string::npos);
    }
  // A folder without an encrypted table needs no password: the file is not read.
  for (const auto& [table, password] : tables) fs::remove(db_.Native() + "/" + table);
  // The password file named here does not exist, which gave status 1 a few lines above. The run
  // succeeds now because the encrypted tables are gone and nothing asks for a password.
  const Result plain = Kzsql({"-m", "csv", "--password-file=" + work_.Native() + "/none", db_.Native(),
                              "SELECT COUNT(*) AS N FROM TREEMST.DB"},
                             work_.Native());
  EXPECT_EQ(plain.exit, 0) << plain.err;
  EXPECT_EQ(plain.out, "N\r\n2\r\n");
}
