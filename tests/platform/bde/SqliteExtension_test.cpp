// The loadable SQLite extension, loaded into this program's SQLite (on both
// systems) and, on Linux, into Debian's sqlite3 shell and Python: what each
// reads is compared with kzsql's output for the same statement.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/win/Windows.h"
#include "tests/support/ParadoxWriter.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using kztest::ScratchFolder;

namespace {

using Rows = std::vector<std::vector<std::string>>;
using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// CSV as kzsql and the sqlite3 shell write it (quotes doubled, CRLF or LF).
Rows ParseCsv(const std::string& text) {
  // One pass over the bytes with two states, inside quotes or outside. A NULL and an empty string
  // both come back as an empty cell, so rows parsed here cannot tell them apart. An empty line
  // still gives a row with one empty cell, which is how a single NULL column looks.
  Rows rows;
  std::vector<std::string> row;
  std::string cell;
  bool quoted = false, any = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Has to come before the test for a closing quote: inside quotes, two in a row stand for one
      // character, so "a""b" is read as a"b.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        cell += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cell += c;
      }
    } else if (c == '"') {
      quoted = any = true;
    } else if (c == ',') {
      row.push_back(std::move(cell));
      cell.clear();
    } else if (c == '\n' || c == '\r') {
      // CRLF ends one row, not two: the LF is skipped together with its CR.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      row.push_back(std::move(cell));
      rows.push_back(std::move(row));
      // A moved-from string or vector has no guaranteed content, hence the explicit clear before
      // the next cell and row are gathered.
      cell.clear();
      row.clear();
      any = false;
    } else {
      cell += c;
      any = true;
    }
  }
  // The last row may lack a line end. A pending cell counts if it held a character or opened a
  // quote, or if a comma came before it; after a final line end none of these holds and no extra
  // row appears.
  if (any || !row.empty()) {
    row.push_back(std::move(cell));
    rows.push_back(std::move(row));
  }
  return rows;
}

// One value as two programs spell it: kzsql writes BOOLEAN as True/False and
// a whole REAL without ".0".
bool SameValue(const std::string& a, const std::string& b) {
  if (a == b) return true;
  // The whole text must be a number, so "12a" is none. The empty check is needed because strtod
  // stops at once on "", which would otherwise pass as 0 and equal "False".
  const auto number = [](const std::string& s) -> std::optional<double> {
    if (s == "True") return 1;
    if (s == "False") return 0;
    char* end = nullptr;
    const double d = std::strtod(s.c_str(), &end);
    if (s.empty() || *end != '\0') return std::nullopt;
    return d;
  };
  const auto x = number(a), y = number(b);
  // Texts that differ match only when both are numbers: "5.0" equals "5" and "1" equals "True",
  // while "" and "0" stay different.
  return x && y && *x == *y;
}

// The sizes are asserted before cells are indexed, so a short result fails instead of reading past
// the end. A failed ASSERT leaves only this function; the calling test goes on.
void ExpectSameRows(const Rows& got, const Rows& kzsql, const std::string& what) {
  ASSERT_EQ(got.size(), kzsql.size()) << what;
  for (size_t r = 0; r < got.size(); ++r) {
    ASSERT_EQ(got[r].size(), kzsql[r].size()) << what << " row " << r;
    for (size_t c = 0; c < got[r].size(); ++c)
      EXPECT_TRUE(SameValue(got[r][c], kzsql[r][c]))
          << what << " row " << r << " column " << c << ": " << got[r][c] << " / " << kzsql[r][c];
  }
}

// A run still going after a minute hangs: it is killed and fails its test.
kztest::ProgramResult Kzsql(std::vector<std::string> args, const std::string& work, const std::string& password) {
  // The configuration path and the temporary folder, under its Linux and Windows names, all point
  // into the work folder, so a run does not depend on the user's own settings.
  return kztest::RunProgram(KZSQL_PATH, args,
                            {{"KZ_BDE_CONFIG", work + "/bde.cfg"},
                             {"TMPDIR", work},
                             {"TMP", work},
                             {"TEMP", work},
                             {"KZ_DATABASE_PASSWORD", password}},
                            {}, 60);
}

// This program's SQLite with the extension loaded.
class Connection {
 public:
  Connection() {
    sqlite3_open(":memory:", &db_);
    // SQLite keeps extension loading off by default; without this call the load below is refused.
    sqlite3_enable_load_extension(db_, 1);
    char* error = nullptr;
    // ASSERT macros return from the function and cannot be used in a constructor, so a failed load
    // is recorded with ADD_FAILURE and the statements that follow run without the extension.
    if (sqlite3_load_extension(db_, KZ_EXTENSION_PATH, nullptr, &error) != SQLITE_OK)
      ADD_FAILURE() << "not loaded: " << (error ? error : "?");
    // SQLite allocated the message, so SQLite's own free must release it; after a successful load
    // the pointer is null and this does nothing.
    sqlite3_free(error);
  }
  ~Connection() { sqlite3_close(db_); }
  // The object owns the handle; a copy would close the same connection twice.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The statement's result as the sqlite3 shell's -csv -header writes it, or
  // SQLite's message.
  std::string Csv(const std::string& sql, bool header = true) {
    // Only the first statement in the text is run, as the tail pointer is not asked for. Success
    // without result columns, such as CREATE, returns "", which is why tests compare such calls
    // with an empty string.
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return Error();
    std::string out;
    const int n = sqlite3_column_count(stmt);
    const auto cell = [&out](const char* text, bool isNull) {
      const std::string s = text ? text : "";
      // An empty string is written as "" and NULL as nothing, so the raw text keeps them apart.
      // Commas, quotes and line ends force quoting too: a"b becomes "a""b".
      if (!isNull && (s.empty() || s.find_first_of(",\"\r\n") != std::string::npos)) {
        out += '"';
        for (const char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
        out += '"';
      } else {
        out += s;
      }
    };
    for (int i = 0; header && i < n; ++i) {
      if (i) out += ',';
      cell(sqlite3_column_name(stmt, i), false);
    }
    if (header && n > 0) out += "\r\n";
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      for (int i = 0; i < n; ++i) {
        if (i) out += ',';
        cell(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)), sqlite3_column_type(stmt, i) == SQLITE_NULL);
      }
      out += "\r\n";
    }
    // Finalizing a statement whose step failed reports the same error again, so the message can
    // still be read afterwards. Rows gathered before such a failure are dropped in favour of the
    // message.
    sqlite3_finalize(stmt);
    return rc == SQLITE_DONE ? out : Error();
  }

 private:
  // The message belongs to the connection and is replaced by later calls, so it is copied into a
  // string at once.
  std::string Error() const { return std::string("error: ") + sqlite3_errmsg(db_); }
  sqlite3* db_ = nullptr;
};

// Fixture that writes fresh tables for each test: plain ones in one folder and an encrypted one in
// another, so that reading the first folder takes no password.
class SqliteExtensionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Rows one and three agree in the first two columns, giving DISTINCT a duplicate to remove.
    // The first BIKOU holds a comma and quotes to exercise CSV quoting, and the second row has a
    // NULL number and an empty text.
    kztest::ParadoxWriter w({{"SYSTEMKUBN", 'S'}, {"JICHITAICODE", 'A', 5}, {"BIKOU", 'A', 20}});
    w.Add({std::int64_t{101}, std::string("00020"), kztest::Sjis("見積, \"書\"")});
    w.Add({kztest::PxCell{}, std::string("00021"), std::string("")});
    w.Add({std::int64_t{101}, std::string("00020"), kztest::Sjis("別")});
    w.Write(db_.Native() + "/TREEMST.DB");
    // Text in code page 1251 under a header that says 1252: "Мир".
    kztest::PxOptions cyrillic;
    cyrillic.codePage = 1252;
    kztest::ParadoxWriter c({{"NAME", 'A', 10}}, cyrillic);
    c.Add({std::string("\xCC\xE8\xF0")});
    c.Write(db_.Native() + "/WORLD.DB");
    kztest::PxOptions locked;
    locked.password = "kz-secret";
    kztest::ParadoxWriter e({{"N", 'I'}}, locked);
    e.Add({std::int64_t{7}});
    e.Write(other_.Native() + "/LOCKED.DB");
  }
  std::string Path(const std::string& file) const { return db_.Native() + "/" + file; }
  // A failing kzsql is recorded with its error output, and whatever it printed is still parsed, so
  // the caller's comparison usually fails as well.
  Rows KzsqlRows(const std::vector<std::string>& args, const std::string& password = "") const {
    const kztest::ProgramResult r = Kzsql(args, work_.Native(), password);
    EXPECT_EQ(r.exit, 0) << r.err;
    return ParseCsv(r.out);
  }
  // The work folder takes kzsql's temporary files, keeping them out of the table folders, whose
  // entries some tests count.
  ScratchFolder db_, other_, work_;
};

}  // namespace

TEST_F(SqliteExtensionTest, ReadsATableAsKzsqlDoes) {
  Connection c;
  ASSERT_EQ(c.Csv("CREATE VIRTUAL TABLE temp.t USING paradox('" + Path("TREEMST.DB") + "')"), "");
  // Once a plain scan and once an aggregate. The grouped statement is ordered by BIKOU because
  // rows are compared by position.
  for (const std::string& columns : {std::string("*"), std::string("BIKOU, count(*) AS n")}) {
    const std::string tail = columns == "*" ? "" : " GROUP BY BIKOU ORDER BY BIKOU";
    ExpectSameRows(ParseCsv(c.Csv("SELECT " + columns + " FROM t" + tail)),
                   KzsqlRows({"-m", "csv", db_.Native(), "SELECT " + columns + " FROM TREEMST" + tail}), columns);
  }
  // The declared columns are kzsql's --schema.
  const kztest::ProgramResult schema = Kzsql({"--schema", db_.Native()}, work_.Native(), "");
  // Without a header, so three rows mean exactly the three columns. Each must appear in the schema
  // text as its quoted name, a space and its type.
  const Rows info = ParseCsv(c.Csv("SELECT name, type FROM pragma_table_info('t')", false));
  ASSERT_EQ(info.size(), 3u);
  for (const auto& column : info)
    EXPECT_NE(schema.out.find("\"" + column[0] + "\" " + column[1]), std::string::npos) << schema.out;
}

// Checks the query plan as well as the result: correct rows alone would not show whether the
// module or SQLite did the work.
TEST_F(SqliteExtensionTest, DistinctTakesTheEnginesFastPath) {
  Connection c;
  ASSERT_EQ(c.Csv("CREATE VIRTUAL TABLE temp.t USING paradox('" + Path("TREEMST.DB") + "')"), "");
  const std::string sql = "SELECT DISTINCT SYSTEMKUBN, JICHITAICODE FROM t ORDER BY SYSTEMKUBN, JICHITAICODE";
  const std::string plan = c.Csv("EXPLAIN QUERY PLAN " + sql);
  // The number after INDEX is the one the module picked while planning. With no temporary B-tree
  // in the plan, SQLite relies on the module for both order and uniqueness; here three stored rows
  // become two.
  EXPECT_NE(plan.find("VIRTUAL TABLE INDEX 1:"), std::string::npos) << plan;
  EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << "SQLite sorted or de-duplicated itself: " << plan;
  const std::string kzsql = "SELECT DISTINCT SYSTEMKUBN, JICHITAICODE FROM TREEMST ORDER BY SYSTEMKUBN, JICHITAICODE";
  ExpectSameRows(ParseCsv(c.Csv(sql)), KzsqlRows({"-m", "csv", db_.Native(), kzsql}), sql);
}

TEST_F(SqliteExtensionTest, AttachNamesTheFoldersTablesAsTheExportDoes) {
  db_.Write("BROKEN.DB", "this is no table at all");
  Connection c;
  EXPECT_EQ(c.Csv("SELECT paradox_attach('" + db_.Native() + "')", false), "2\r\n") << "the broken table left out";
  // Attached tables land in the temp schema, named after their files without the extension.
  EXPECT_EQ(c.Csv("SELECT name FROM sqlite_temp_master ORDER BY name", false), "TREEMST\r\nWORLD\r\n");
  ExpectSameRows(ParseCsv(c.Csv("SELECT * FROM TREEMST")),
                 KzsqlRows({"-m", "csv", db_.Native(), "SELECT * FROM TREEMST"}), "attached");
  // The names again: SQLite refuses them, and the count says so.
  EXPECT_EQ(c.Csv("SELECT paradox_attach('" + db_.Native() + "')", false), "0\r\n");
  EXPECT_NE(c.Csv("SELECT paradox_attach('" + db_.Native() + "/nope')").find("error: paradox_attach: "),
            std::string::npos);
  // Options only as the module takes them: nothing else reaches the statement.
  EXPECT_NE(c.Csv("SELECT paradox_attach('" + other_.Native() + "', 'salvage'') --')").find("unknown option"),
            std::string::npos);
}

TEST_F(SqliteExtensionTest, CodePageArgumentAndOptionsRefused) {
  Connection c;
  const std::string world = "'" + Path("WORLD.DB") + "'";
  ASSERT_EQ(c.Csv("CREATE VIRTUAL TABLE temp.header USING paradox(" + world + ")"), "");
  ASSERT_EQ(c.Csv("CREATE VIRTUAL TABLE temp.given USING paradox(" + world + ", codepage=1251)"), "");
  // The same three bytes, CC E8 F0, read under two code pages: 1252 from the header gives Ìèð, and
  // the 1251 argument overrides it to give Мир.
  EXPECT_EQ(c.Csv("SELECT NAME FROM header", false), "Ìèð\r\n");
  EXPECT_EQ(c.Csv("SELECT NAME FROM given", false), "Мир\r\n");
  ExpectSameRows(ParseCsv(c.Csv("SELECT * FROM given")),
                 KzsqlRows({"-m", "csv", "--codepage=1251", db_.Native(), "SELECT * FROM WORLD"}), "1251");
  // Each entry pairs a module call with part of the message it must give. The code pages 0 and
  // 65536 are both refused.
  const std::pair<std::string, std::string> refused[] = {
      {"paradox()", "takes a table's path"},
      {"paradox(" + world + ", codepage=0)", "unknown argument"},
      {"paradox(" + world + ", codepage=65536)", "unknown argument"},
      {"paradox(" + world + ", password=x)", "unknown argument"},
      {"paradox('" + Path("NOPE.DB") + "')", "(engine error 10024)"},
  };
  // A refused CREATE leaves no table behind, so the name temp.bad can be reused on every turn.
  for (const auto& [module, message] : refused)
    EXPECT_NE(c.Csv("CREATE VIRTUAL TABLE temp.bad USING " + module).find(message), std::string::npos) << module;
}

TEST_F(SqliteExtensionTest, ReadOnlyAndTheFilesUntouched) {
  const std::string before = kztest::ReadFile(Path("TREEMST.DB"));
  Connection c;
  ASSERT_EQ(c.Csv("CREATE VIRTUAL TABLE temp.t USING paradox('" + Path("TREEMST.DB") + "')"), "");
  // SQLite itself gives this message for a virtual table whose module offers no update method.
  for (const char* change : {"INSERT INTO t VALUES (1, '2', '3')", "UPDATE t SET BIKOU = 'x'", "DELETE FROM t"})
    EXPECT_NE(c.Csv(change).find("may not be modified"), std::string::npos) << change;
  // Dropping the virtual table removes only its declaration; the file is compared with its earlier
  // bytes next.
  EXPECT_EQ(c.Csv("DROP TABLE t"), "");
  EXPECT_EQ(kztest::ReadFile(Path("TREEMST.DB")), before);
  // TREEMST.DB and WORLD.DB: a lock or journal file left in the folder would raise the count.
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(db_.Native()), {}).size(), 2u);
}

TEST_F(SqliteExtensionTest, SalvageReadsADamagedTable) {
  std::string bytes = kztest::ReadFile(Path("TREEMST.DB"));
  bytes[6] = 65;  // a record count that the block chain does not hold
  db_.Write("DAMAGED.DB", bytes);
  Connection c;
  EXPECT_NE(
      c.Csv("CREATE VIRTUAL TABLE temp.d USING paradox('" + Path("DAMAGED.DB") + "')").find("(engine error 8961)"),
      std::string::npos);
  ASSERT_EQ(c.Csv("CREATE VIRTUAL TABLE temp.d USING paradox('" + Path("DAMAGED.DB") + "', salvage)"), "");
  // Salvage counts the three rows it finds in the blocks and does not go by the altered header.
  EXPECT_EQ(c.Csv("SELECT count(*) FROM d", false), "3\r\n");
}

// Last of the in-process tests that open encrypted tables: the process is no
// longer dumpable afterwards, as the programs with a password are.
TEST_F(SqliteExtensionTest, PasswordFromTheEnvironmentWhenATableNeedsOne) {
  // The connection, and with it the extension, is loaded before the password is set. The second
  // CREATE can succeed only if the variable is read when a table is opened, not once at load time.
  Connection c;
  const std::string create = "CREATE VIRTUAL TABLE temp.l USING paradox('" + other_.Native() + "/LOCKED.DB')";
  {
    kztest::ScopedEnv none("KZ_DATABASE_PASSWORD", std::nullopt);
    EXPECT_NE(c.Csv(create).find("(engine error 10498)"), std::string::npos);
  }
  kztest::ScopedEnv password("KZ_DATABASE_PASSWORD", "kz-secret");
  ASSERT_EQ(c.Csv(create), "");
  EXPECT_EQ(c.Csv("SELECT N FROM l", false), "7\r\n");
#ifndef _WIN32
  EXPECT_TRUE(win::ProcessMemoryProtected());
#endif
}

#ifndef _WIN32
namespace {

// Another program's run: the extension loaded by Debian's sqlite3 shell or
// Python, which do not carry this build's sanitizers.
kztest::ProgramResult RunClient(const std::string& program, const std::vector<std::string>& args,
                                const std::string& password) {
  Env env{{"KZ_DATABASE_PASSWORD", password}};
  // A library built with sanitizers needs their runtime loaded first in a host built without them,
  // hence the preload. Leak detection is off, as the host's own leaks would otherwise fail the
  // run.
  if (std::string(KZ_SANITIZER_RUNTIMES) != "")
    env.insert(env.end(), {{"LD_PRELOAD", KZ_SANITIZER_RUNTIMES}, {"ASAN_OPTIONS", "detect_leaks=0"}});
  return kztest::RunProgram(program, args, env, {}, 120);
}

// Prints the attach count on a line of its own, then the header, then the rows: the same layout
// the shell run gives. None becomes an empty cell, and the header is written even when no row
// follows.
constexpr const char* kPython = R"(import csv, sqlite3, sys
db = sqlite3.connect(':memory:')
db.enable_load_extension(True)
db.load_extension(sys.argv[1])
db.enable_load_extension(False)
out = csv.writer(sys.stdout, lineterminator='\r\n')
print(db.execute('SELECT paradox_attach(?)', (sys.argv[2],)).fetchone()[0], end='\r\n')
rows = db.execute(sys.argv[3])
out.writerow([d[0] for d in rows.description])
out.writerows(['' if v is None else v for v in row] for row in rows)
)";

// The attached count and the statement's rows, from the shell or Python.
std::pair<std::string, Rows> Client(bool python, const std::string& folder, const std::string& sql,
                                    const std::string& password) {
  // For the shell, headers are switched on only after the attach, so the first line is the bare
  // count in both clients.
  const kztest::ProgramResult r =
      python ? RunClient("/usr/bin/python3", {"-c", kPython, KZ_EXTENSION_PATH, folder, sql}, password)
             : RunClient("/usr/bin/sqlite3",
                         {"-csv", ":memory:", std::string(".load ") + KZ_EXTENSION_PATH,
                          "SELECT paradox_attach('" + folder + "')", ".headers on", sql},
                         password);
  EXPECT_EQ(r.exit, 0) << sql << "\n" << r.err;
  Rows rows = ParseCsv(r.out);
  // No output at all means there is no count row to take off; front() on it would be undefined.
  if (rows.empty()) return {"", {}};
  const std::string count = rows.front().front();
  rows.erase(rows.begin());
  return {count, rows};
}

// Every table of the folder, through the client, beside kzsql; blobs as hex.
void CompareFolder(bool python, const std::string& folder, const std::string& work, const std::string& password) {
  Connection c;
  // The extension in this process takes the password from the environment, while kzsql and the
  // client each get it passed to their own run.
  kztest::ScopedEnv key("KZ_DATABASE_PASSWORD", password);
  const Rows tables = ParseCsv(c.Csv("SELECT paradox_attach('" + folder + "')", false));
  const Rows names = ParseCsv(c.Csv("SELECT name FROM sqlite_temp_master ORDER BY name", false));
  ASSERT_FALSE(names.empty()) << folder;
  for (const auto& name : names) {
    const Rows columns = ParseCsv(c.Csv("SELECT name, type FROM pragma_table_info('" + name[0] + "')", false));
    std::string select;
    for (const auto& column : columns) {
      // Raw bytes do not survive as CSV text, so blob columns are selected as hex("name") and
      // others as "name". The one statement goes to both programs, so both sides are encoded
      // alike.
      const bool blob = column[1].find("BLOB") != std::string::npos || column[1] == "BYTES";
      select += (select.empty() ? "" : ", ") + (blob ? "hex(\"" + column[0] + "\")" : "\"" + column[0] + "\"");
    }
    const std::string sql = "SELECT " + select + " FROM \"" + name[0] + "\"";
    const kztest::ProgramResult kzsql = Kzsql({"-m", "csv", folder, sql}, work, password);
    if (kzsql.exit != 0) continue;  // a table kzsql cannot read without options
    const auto [count, rows] = Client(python, folder, sql, password);
    EXPECT_EQ(count, tables.front().front());
    Rows expected = ParseCsv(kzsql.out);
    if (!python && expected.size() == 1) expected.clear();  // the shell heads no empty result
    ExpectSameRows(rows, expected, (python ? "python: " : "sqlite3: ") + folder + ": " + sql);
  }
}

}  // namespace

TEST_F(SqliteExtensionTest, DebiansShellAndPythonReadWhatKzsqlReads) {
  for (const bool python : {false, true}) {
    // The shell comes first. GTEST_SKIP returns from the test, so without Python the shell's
    // comparison has already run.
    if (!fs::exists(python ? "/usr/bin/python3" : "/usr/bin/sqlite3")) GTEST_SKIP() << "no shell or Python";
    CompareFolder(python, db_.Native(), work_.Native(), "");
    CompareFolder(python, other_.Native(), work_.Native(), "kz-secret");
  }
}

TEST_F(SqliteExtensionTest, WhatSalvageLostIsSummedUpOnStandardError) {
  std::string bytes = kztest::ReadFile(Path("TREEMST.DB"));
  bytes[6] = 65;  // a record count that the block chain does not hold
  db_.Write("DAMAGED.DB", bytes);
  if (!fs::exists("/usr/bin/sqlite3")) GTEST_SKIP() << "no shell";
  const kztest::ProgramResult r = RunClient(
      "/usr/bin/sqlite3",
      {":memory:", std::string(".load ") + KZ_EXTENSION_PATH,
       "CREATE VIRTUAL TABLE temp.d USING paradox('" + Path("DAMAGED.DB") + "', salvage)", "SELECT count(*) FROM d"},
      "");
  EXPECT_EQ(r.out, "3\n");
  // rfind with position 0 can match only at the start, so this checks that the summary is the
  // first thing on standard error.
  EXPECT_EQ(r.err.rfind("paradox: salvaged DAMAGED.DB: ", 0), 0u) << r.err;
}

TEST_F(SqliteExtensionTest, DebiansShellAndPythonReadTheSampleTablesAsKzsql) {
  const std::string samples = kztest::MadeHereSamples();
  if (samples.empty() || !fs::exists("/usr/bin/sqlite3") || !fs::exists("/usr/bin/python3"))
    GTEST_SKIP() << "no sample tables, shell or Python";
  // The walk starts one level above the samples folder, so its sibling folders are visited too.
  // The root itself is not among the entries.
  const fs::path root = fs::path(samples).parent_path();
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) continue;
    bool tables = false;
    for (const fs::directory_entry& file : fs::directory_iterator(entry.path()))
      tables = tables || file.path().extension() == ".DB" || file.path().extension() == ".db";
    // CompareFolder asserts that at least one table was attached, so folders without table files
    // must be passed over here.
    if (!tables) continue;
    const std::string folder = entry.path().string();
    // The public samples' encrypted tables have one password, ours another.
    const std::string password = folder.find("/public/") != std::string::npos ? "123" : "kz-secret";
    for (const bool python : {false, true}) CompareFolder(python, folder, work_.Native(), password);
  }
}
#endif
