#include "platform/bde/LocalSql.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "platform/win/Windows.h"
#include "tests/support/ParadoxWriter.h"
#include "tests/support/TestSupport.h"

using bde::EngineError;
using bde::LocalSql;
using bde::SqlValue;

namespace {

std::string SamplesFolder() {
  const std::string native = kztest::MadeHereSamples();
  return native.empty() ? std::string() : *win::WindowsPath(native + "/");
}

std::string Show(const SqlValue& v) {
  if (std::holds_alternative<bde::SqlNull>(v)) return "NULL";
  if (auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (auto* s = std::get_if<std::string>(&v)) return "'" + *s + "'";
  if (auto* d = std::get_if<double>(&v)) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.17g", *d);
    return buffer;
  }
  if (auto* b = std::get_if<bde::SqlBlob>(&v)) {
    std::string hex = "x";
    for (const unsigned char c : b->bytes) hex += "0123456789ABCDEF"[c >> 4], hex += "0123456789ABCDEF"[c & 15];
    return hex;
  }
  return "?";
}

std::vector<std::string> Rows(LocalSql& sql, const std::string& statement,
                              const std::vector<std::pair<std::string, SqlValue>>& params = {}) {
  auto s = sql.Prepare(statement);
  for (const auto& [name, value] : params) EXPECT_TRUE(s->Bind(name, value)) << name;
  std::vector<std::string> rows;
  for (bool more = s->First(); more; more = s->Next()) {
    std::string row;
    for (int c = 0; c < s->ColumnCount(); ++c) row += (c ? "," : "") + Show(s->Column(c));
    rows.push_back(row);
  }
  return rows;
}

int CodeOf(LocalSql& sql, const std::string& statement) {
  try {
    Rows(sql, statement);
  } catch (const EngineError& e) {
    return e.Code();
  }
  return 0;
}

#define REQUIRE_SAMPLES(folder)                                                 \
  const std::string folder = SamplesFolder();                                   \
  if (folder.empty()) GTEST_SKIP() << "no sample tables at " << KZ_SAMPLES_DIR; \
  do {                                                                          \
  } while (0)

}  // namespace

TEST(LocalSql, DistinctPairsInOrderWhateverTheTableIsCalled) {
  REQUIRE_SAMPLES(folder);
  std::vector<std::string> passwords;
  LocalSql sql(folder, &passwords);
  const std::vector<std::string> want = {"NULL,'00021'", "1,'99999'",   "3,'99999'",   "4,'99999'",
                                         "101,NULL",     "101,'00020'", "101,'00021'", "101,'20'",
                                         "201,'02000'",  "201,'47000'", "201,'99999'", "202,'07000'"};
  for (const char* table : {"TREEMST.DB", "\"TREEMST.DB\"", "TREEMST", "treemst.db", "TREEMST_LONG.DB"}) {
    EXPECT_EQ(Rows(sql, std::string("SELECT DISTINCT SYSTEMKUBN, JICHITAICODE FROM ") + table +
                            "\r\nORDER BY SYSTEMKUBN, JICHITAICODE"),
              want)
        << table;
  }
  auto s = sql.Prepare("SELECT SYSTEMKUBN, JICHITAICODE, BIKOU FROM TREEMST.DB");
  EXPECT_EQ(s->ColumnType(0), bde::SqlType::kShort);
  EXPECT_EQ(s->ColumnType(1), bde::SqlType::kAlpha);
  ASSERT_TRUE(s->First());
  EXPECT_EQ(std::get<std::string>(s->Column(2)), std::string("\x83\x5C\x83\x74\x83\x67\x95\x5C\x94\x5C"));
}

TEST(LocalSql, NamedParameters) {
  REQUIRE_SAMPLES(folder);
  std::vector<std::string> passwords;
  LocalSql sql(folder, &passwords);
  const std::string statement = "SELECT TANREFNO FROM TANSUREFERMST.DB\r\nWHERE TANREFNO = :ATANREFNO";
  EXPECT_EQ(Rows(sql, statement, {{"ATANREFNO", std::int64_t{31254}}}), (std::vector<std::string>{"31254", "31254"}));
  EXPECT_TRUE(Rows(sql, statement, {{":ATANREFNO", std::int64_t{50000}}}).empty());
  EXPECT_EQ(sql.Prepare(statement)->ParameterNames(), (std::vector<std::string>{":ATANREFNO"}));
}

TEST(LocalSql, PasswordsOfTheSession) {
  REQUIRE_SAMPLES(folder);
  std::vector<std::string> passwords;
  LocalSql sql(folder, &passwords);
  const std::string statement = "SELECT COUNT(*) FROM TREEMST_ENC.DB";
  EXPECT_EQ(CodeOf(sql, statement), bde::errc::kPasswordRequired);
  passwords = {"KZ-SECRET"};
  EXPECT_EQ(CodeOf(sql, statement), bde::errc::kPasswordRequired);
  passwords = {"wrong", "kz-secret"};
  EXPECT_EQ(Rows(sql, statement), (std::vector<std::string>{"13"}));
}

TEST(LocalSql, ErrorsCarryEngineCodes) {
  REQUIRE_SAMPLES(folder);
  std::vector<std::string> passwords;
  LocalSql sql(folder, &passwords);
  EXPECT_EQ(CodeOf(sql, "SELECT * FROM NOSUCH.DB"), bde::errc::kNoSuchTable);
  EXPECT_EQ(CodeOf(sql, "SELECT * FROM NOSUCH"), bde::errc::kNoSuchTable);
  EXPECT_EQ(CodeOf(sql, "SELECT NOPE FROM TREEMST.DB"), bde::errc::kUnknownField);
  EXPECT_EQ(CodeOf(sql, "SELEKT 1"), bde::errc::kSqlError);
  EXPECT_EQ(CodeOf(sql, "SELECT * FROM \"..\\public\\paradoxReader\\CONTACTS.DB\""), bde::errc::kInvalidTableName);
  EXPECT_EQ(CodeOf(sql, "SELECT 1; SELECT 2"), bde::errc::kSqlError);
  EXPECT_EQ(CodeOf(sql, "DELETE FROM TREEMST.DB"), bde::errc::kSqlError);  // tables are read-only
}

// A script goes statement by statement, each from the engine's tail of the
// one before: quotes, comments and empty statements hold no boundary.
TEST(LocalSql, AScriptIsPreparedStatementByStatement) {
  kztest::ScratchFolder folder;
  std::vector<std::string> passwords;
  LocalSql sql(*win::WindowsPath(folder.Native() + "/"), &passwords);
  const std::string script = " ;SELECT 'a;b' AS \"x;y\"; -- c;d\n;; /* e;f */ SELECT 2 AS n -- end";
  std::vector<std::string> results;
  std::string_view rest = script;
  while (auto s = sql.PrepareFirst(rest)) {
    ASSERT_TRUE(s->First());
    results.push_back(s->ColumnName(0) + "=" + Show(s->Column(0)));
    rest.remove_prefix(s->TailOffset());
  }
  EXPECT_EQ(results, (std::vector<std::string>{"x;y='a;b'", "n=2"}));
  EXPECT_EQ(sql.PrepareFirst(" -- nothing\n ; "), nullptr);
  // The first statement is checked as a single one would be; the rest waits.
  EXPECT_THROW(sql.PrepareFirst("VACUUM; SELECT 1"), EngineError);
  EXPECT_NE(sql.PrepareFirst("SELECT 1; SELEKT"), nullptr);
}

TEST(LocalSql, DistinctAnsweredByTheTableMatchesSQLite) {
  REQUIRE_SAMPLES(folder);
  std::vector<std::string> passwords;
  LocalSql sql(folder, &passwords);
  // The second form uses a further column, so SQLite de-duplicates and sorts itself.
  for (const char* order :
       {"SYSTEMKUBN, JICHITAICODE", "SYSTEMKUBN DESC, JICHITAICODE", "JICHITAICODE DESC, SYSTEMKUBN DESC"}) {
    const std::string byTable =
        std::string("SELECT DISTINCT SYSTEMKUBN, JICHITAICODE FROM TREEMST.DB ORDER BY ") + order;
    const std::string bySqlite = std::string(
                                     "SELECT DISTINCT SYSTEMKUBN, JICHITAICODE FROM TREEMST.DB "
                                     "WHERE BIKOU IS NOT NULL OR BIKOU IS NULL ORDER BY ") +
                                 order;
    EXPECT_EQ(Rows(sql, byTable), Rows(sql, bySqlite)) << order;
  }
  EXPECT_EQ(Rows(sql, "SELECT DISTINCT SYSTEMKUBN FROM TREEMST.DB WHERE SYSTEMKUBN > 100 ORDER BY SYSTEMKUBN"),
            (std::vector<std::string>{"101", "201", "202"}));
}

TEST(LocalSql, DistinctOverManyCombinationsMatchesSQLite) {
  // Thousands of pairs with NULLs in both columns, over a table larger than
  // one read-ahead window.
  kztest::ScratchFolder folder;
  kztest::PxOptions options;
  options.blockSizeKB = 1;
  kztest::ParadoxWriter w({{"SYSTEMKUBN", 'S'}, {"JICHITAICODE", 'A', 5}, {"BIKOU", 'A', 30}}, options);
  for (int i = 0; i < 20000; ++i) {
    const kztest::PxCell category = i % 101 == 0 ? kztest::PxCell{} : kztest::PxCell{std::int64_t{i % 37}};
    const kztest::PxCell code = i % 97 == 0 ? kztest::PxCell{} : kztest::PxCell{std::to_string((i * 7919) % 1500)};
    w.Add({category, code, std::string("row ") + std::to_string(i)});
  }
  w.Write(folder.Native() + "/TREEMST.DB");
  std::vector<std::string> passwords;
  LocalSql sql(folder.Win(), &passwords);
  for (const char* order : {"SYSTEMKUBN, JICHITAICODE", "JICHITAICODE DESC, SYSTEMKUBN"}) {
    const auto byTable =
        Rows(sql, std::string("SELECT DISTINCT SYSTEMKUBN, JICHITAICODE FROM TREEMST.DB ORDER BY ") + order);
    const auto bySqlite = Rows(sql, std::string("SELECT DISTINCT SYSTEMKUBN, JICHITAICODE FROM TREEMST.DB "
                                                "WHERE BIKOU IS NOT NULL OR BIKOU IS NULL ORDER BY ") +
                                        order);
    EXPECT_GT(byTable.size(), 1500u);
    EXPECT_EQ(byTable, bySqlite) << order;
  }
}

TEST(LocalSql, DistinctOverEveryShapeOfStoredKeyMatchesSQLite) {
  // The table compares stored bytes a word at a time: a column of a whole
  // word, neighbouring columns read as one, columns apart or in another order,
  // keys longer than a word, a word whose bytes are all 0xFF, and a short
  // column at the record's very end.
  kztest::ScratchFolder folder;
  kztest::PxOptions options;
  options.blockSizeKB = 1;
  // X is never selected: a statement that names it is answered by SQLite alone.
  kztest::ParadoxWriter w(
      {{"N", 'N'}, {"S", 'S'}, {"A", 'A', 3}, {"L", 'A', 12}, {"B", 'Y', 8}, {"X", 'A', 1}, {"E", 'A', 2}}, options);
  const std::string words[] = {std::string(8, '\xFF'), std::string(8, '\0'), "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFE"};
  for (int i = 0; i < 5000; ++i) {
    const kztest::PxCell e = i % 17 == 0 ? kztest::PxCell{} : kztest::PxCell{std::to_string(i % 23)};
    w.Add({kztest::PxCell{static_cast<double>(i % 29) / 4}, std::int64_t{i % 5 - 2}, std::to_string(i % 11),
           std::string("long text ") + std::to_string(i % 13), kztest::PxCell{words[i % 3]}, std::string("x"), e});
  }
  w.Write(folder.Native() + "/SHAPES.DB");
  std::vector<std::string> passwords;
  LocalSql sql(folder.Win(), &passwords);
  for (const char* columns : {"N", "E", "B", "S, A", "A, S", "N, E", "S, L", "L, E", "B, S", "N, S, A, L, E", "E, N"}) {
    const auto byTable = Rows(sql, std::string("SELECT DISTINCT ") + columns + " FROM SHAPES.DB ORDER BY " + columns);
    const auto bySqlite = Rows(sql, std::string("SELECT DISTINCT ") + columns +
                                        " FROM SHAPES.DB WHERE X IS NOT NULL OR X IS NULL ORDER BY " + columns);
    EXPECT_GE(byTable.size(), 3u) << columns;
    EXPECT_EQ(byTable, bySqlite) << columns;
  }
}

TEST(LocalSql, DistinctOfNumbersTextAndBytesInBothDirectionsMatchesSQLite) {
  // Negative and positive numbers and zero, long integers, text with a zero
  // byte and high bytes, and raw bytes: what the table keeps must sort and
  // compare as SQLite does.
  kztest::ScratchFolder folder;
  kztest::ParadoxWriter w({{"N", 'N'}, {"I", 'I'}, {"T", 'A', 6}, {"Y", 'Y', 3}, {"X", 'A', 4}});
  const double numbers[] = {-2.5, -1e300, 0.0, 3.25, 1e-9, -1e-9, 7.0};
  const std::int64_t integers[] = {-2147483647, -1, 0, 1, 2147483647};
  const std::string texts[] = {"", "a", "ab", "a\x01", "\x81\x40", "\xE0\xA0", "b"};
  const std::string bytes[] = {std::string("\0\0\0", 3), std::string("\0\1\0", 3), "\xFF\xFF\xFF", "abc"};
  for (int i = 0; i < 3000; ++i) {
    const kztest::PxCell n = i % 11 == 0 ? kztest::PxCell{} : kztest::PxCell{numbers[i % 7]};
    const kztest::PxCell t = i % 13 == 0 ? kztest::PxCell{} : kztest::PxCell{texts[(i / 7) % 7]};
    w.Add({n, kztest::PxCell{integers[(i / 3) % 5]}, t, kztest::PxCell{bytes[(i / 5) % 4]}, std::string("row")});
  }
  w.Write(folder.Native() + "/MIXED.DB");
  std::vector<std::string> passwords;
  LocalSql sql(folder.Win(), &passwords);
  for (const char* order : {"N, I, T, Y", "N DESC, T, I DESC, Y", "T DESC, Y DESC, N, I", "Y, N DESC, I, T DESC"}) {
    const auto byTable = Rows(sql, std::string("SELECT DISTINCT N, I, T, Y FROM MIXED.DB ORDER BY ") + order);
    const auto bySqlite = Rows(sql, std::string("SELECT DISTINCT N, I, T, Y FROM MIXED.DB WHERE X IS NOT NULL OR "
                                                "X IS NULL ORDER BY ") +
                                        order);
    EXPECT_GT(byTable.size(), 100u) << order;
    EXPECT_EQ(byTable, bySqlite) << order;
  }
}
