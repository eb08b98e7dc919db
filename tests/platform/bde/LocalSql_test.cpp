#include "platform/bde/LocalSql.h"

#include <gtest/gtest.h>
#ifdef __linux__
#include <sys/inotify.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/bde/LocalSqlRep.h"
#include "platform/bde/ParadoxLayout.h"
#include "platform/bde/ParadoxTable.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win/Windows.h"
#include "tests/support/ParadoxWriter.h"
#include "tests/support/TestSupport.h"

using bde::LocalSql;
using bde::SqlValue;

namespace {

// Gives an empty string when there are no sample tables, which REQUIRE_SAMPLES turns into a skip;
// otherwise the folder in Windows form, with the slash added before the conversion.
std::string SamplesFolder() {
  const std::string native = kztest::MadeHereSamples();
  return native.empty() ? std::string() : *win::WindowsPath(native + "/");
}

// Text is quoted and blobs start with x, so the text '1' and the integer 1 differ in a comparison.
// A whole double does not stand out: 7.0 prints as 7, just like the integer.
std::string Show(const SqlValue& v) {
  if (std::holds_alternative<bde::SqlNull>(v)) return "NULL";
  if (auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (auto* s = std::get_if<std::string>(&v)) return "'" + *s + "'";
  if (auto* d = std::get_if<double>(&v)) {
    // Seventeen significant digits tell any two different doubles apart. The longest results, such
    // as -2.2250738585072014e-308, take 24 characters and fit the buffer.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.17g", *d);
    return buffer;
  }
  if (auto* b = std::get_if<bde::SqlBlob>(&v)) {
    std::string hex = "x";
    // High half first: 0xA5 gives index 10, then 5, so "A5". The unsigned type keeps bytes above
    // 0x7F from becoming negative indexes.
    for (const unsigned char c : b->bytes) hex += "0123456789ABCDEF"[c >> 4], hex += "0123456789ABCDEF"[c & 15];
    return hex;
  }
  return "?";
}

// One string per row, columns joined by commas. A failed Bind is recorded as a test failure but
// the statement still runs, and an EngineError passes through to the caller, which CodeOf depends
// on.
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
  } catch (const EDBEngineError& e) {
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
  // NULL sorts before any value, and codes sort as text, so '00021' comes before '20' although 21
  // is the larger number.
  const std::vector<std::string> want = {"NULL,'00021'", "1,'99999'",   "3,'99999'",   "4,'99999'",
                                         "101,NULL",     "101,'00020'", "101,'00021'", "101,'20'",
                                         "201,'02000'",  "201,'47000'", "201,'99999'", "202,'07000'"};
  for (const char* table : {"TREEMST.DB", "\"TREEMST.DB\"", "TREEMST", "treemst.db", "TREEMST_LONG.DB"}) {
    EXPECT_EQ(Rows(sql, std::string("SELECT DISTINCT SYSTEMKUBN, JICHITAICODE FROM ") + table +
                            "\r\nORDER BY SYSTEMKUBN, JICHITAICODE"),
              want)
        << table;
  }
  // The column types are asked for before First, so they have to come from the table's definition
  // and not from a fetched value.
  auto s = sql.Prepare("SELECT SYSTEMKUBN, JICHITAICODE, BIKOU FROM TREEMST.DB");
  EXPECT_EQ(s->ColumnType(0), bde::SqlType::kShort);
  EXPECT_EQ(s->ColumnType(1), bde::SqlType::kAlpha);
  ASSERT_TRUE(s->First());
  // Text arrives in code page 932, not UTF-8. Three of these five characters end in 0x5C, the
  // ASCII backslash, so handling the bytes as ASCII would break them.
  EXPECT_EQ(std::get<std::string>(s->Column(2)), std::string("\x83\x5C\x83\x74\x83\x67\x95\x5C\x94\x5C"));
}

TEST(LocalSql, NamedParameters) {
  REQUIRE_SAMPLES(folder);
  std::vector<std::string> passwords;
  LocalSql sql(folder, &passwords);
  const std::string statement = "SELECT TANREFNO FROM TANSUREFERMST.DB\r\nWHERE TANREFNO = :ATANREFNO";
  // A name binds with or without its colon. Two records hold 31254 and both come back, since
  // nothing here asks for distinct rows.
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
  // The engine was given a pointer to this vector, so new contents take effect with the next
  // statement and no new LocalSql is needed. Letter case counts, and a wrong password ahead of the
  // right one does no harm.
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
  // A quoted name that leads out of the folder is refused as a name, with another code than a
  // table that does not exist.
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
  EXPECT_THROW(sql.PrepareFirst("VACUUM; SELECT 1"), EDBEngineError);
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
    // The condition holds for each row, NULL or not, so it removes nothing and only brings BIKOU
    // into the statement.
    const std::string bySqlite = std::string(
                                     "SELECT DISTINCT SYSTEMKUBN, JICHITAICODE FROM TREEMST.DB "
                                     "WHERE BIKOU IS NOT NULL OR BIKOU IS NULL ORDER BY ") +
                                 order;
    EXPECT_EQ(Rows(sql, byTable), Rows(sql, bySqlite)) << order;
  }
  // NULL > 100 is not true in SQL, so the NULL record drops out along with 1, 3 and 4.
  EXPECT_EQ(Rows(sql, "SELECT DISTINCT SYSTEMKUBN FROM TREEMST.DB WHERE SYSTEMKUBN > 100 ORDER BY SYSTEMKUBN"),
            (std::vector<std::string>{"101", "201", "202"}));
}

TEST(LocalSql, DistinctOverManyCombinationsMatchesSQLite) {
  // Thousands of pairs with NULLs in both columns, over a table larger than
  // one read-ahead window (TREEMST.DB); and 100,000 pairs, more than the set
  // of keys starts with room for, met all at first and then only again, so
  // that the set gives way to sorted runs of keys (PAIRS.DB).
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
  kztest::ParadoxWriter pairs({{"SYSTEMKUBN", 'S'}, {"JICHITAICODE", 'A', 5}, {"BIKOU", 'A', 4}});
  for (int i = 0; i < 120000; ++i) {
    const int k = i < 100000 ? i : (i * 13) % 100000;
    char code[8];
    std::snprintf(code, sizeof code, "%05d", (k * 7919) % 100000);
    pairs.Add({std::int64_t{(k / 10000 + k) % 10}, std::string(code), std::string("b")});
  }
  pairs.Write(folder.Native() + "/PAIRS.DB");
  std::vector<std::string> passwords;
  LocalSql sql(folder.Win(), &passwords);
  const struct {
    const char* table;
    const char* order;
    size_t fewest, most;
  } cases[] = {{"TREEMST.DB", "SYSTEMKUBN, JICHITAICODE", 1501, SIZE_MAX},
               {"TREEMST.DB", "JICHITAICODE DESC, SYSTEMKUBN", 1501, SIZE_MAX},
               {"PAIRS.DB", "SYSTEMKUBN, JICHITAICODE", 100000, 100000},
               {"PAIRS.DB", "SYSTEMKUBN DESC, JICHITAICODE DESC", 100000, 100000}};
  for (const auto& c : cases) {
    const std::string select = std::string("SELECT DISTINCT SYSTEMKUBN, JICHITAICODE FROM ") + c.table;
    const auto byTable = Rows(sql, select + " ORDER BY " + c.order);
    const auto bySqlite = Rows(sql, select + " WHERE BIKOU IS NOT NULL OR BIKOU IS NULL ORDER BY " + c.order);
    EXPECT_GE(byTable.size(), c.fewest) << c.table << " " << c.order;
    EXPECT_LE(byTable.size(), c.most) << c.table << " " << c.order;
    EXPECT_EQ(byTable, bySqlite) << c.table << " " << c.order;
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
  // The zero bytes need an explicit length, as a literal would end at the first of them. The third
  // word differs from the first in its last byte only.
  const std::string words[] = {std::string(8, '\xFF'), std::string(8, '\0'), "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFE"};
  for (int i = 0; i < 5000; ++i) {
    const kztest::PxCell e = i % 17 == 0 ? kztest::PxCell{} : kztest::PxCell{std::to_string(i % 23)};
    w.Add({kztest::PxCell{static_cast<double>(i % 29) / 4}, std::int64_t{i % 5 - 2}, std::to_string(i % 11),
           std::string("long text ") + std::to_string(i % 13), kztest::PxCell{words[i % 3]}, std::string("x"), e});
  }
  w.Write(folder.Native() + "/SHAPES.DB");
  std::vector<std::string> passwords;
  LocalSql sql(folder.Win(), &passwords);
  // S and A are neighbours in the record, N and E lie apart. E starts at byte 34 of a 36-byte
  // record, so reading eight bytes from there would run past the end.
  for (const char* columns : {"N", "E", "B", "S, A", "A, S", "N, E", "S, L", "L, E", "B, S", "N, S, A, L, E", "E, N"}) {
    const auto byTable = Rows(sql, std::string("SELECT DISTINCT ") + columns + " FROM SHAPES.DB ORDER BY " + columns);
    const auto bySqlite = Rows(sql, std::string("SELECT DISTINCT ") + columns +
                                        " FROM SHAPES.DB WHERE X IS NOT NULL OR X IS NULL ORDER BY " + columns);
    // Three is the least possible here: B alone takes just three values.
    EXPECT_GE(byTable.size(), 3u) << columns;
    EXPECT_EQ(byTable, bySqlite) << columns;
  }
}

TEST(LocalSql, DistinctOverRunsAndMoreCombinationsThanTheCacheHoldsMatchesSQLite) {
  // Runs of one combination that go on from block to block, and more
  // combinations than a set that stays in the cache holds (its slots are
  // then fetched ahead): in a key of part of a word and in a key that fills
  // its word, whose combination of zero bytes is one too.
  kztest::ScratchFolder folder;
  kztest::PxOptions options;
  options.blockSizeKB = 1;
  kztest::ParadoxWriter w({{"S", 'S'}, {"A", 'A', 5}, {"Y", 'Y', 8}, {"X", 'A', 1}}, options);
  for (int i = 0; i < 60000; ++i) {
    // Runs of 1 to 40 records, then records of their own.
    const int run = i < 20000 ? i / (1 + (i / 997) % 40) : i;
    const std::string y = run % 5 == 0 ? std::string(8, '\0') : std::string(7, 'y') + static_cast<char>(run % 251);
    w.Add({std::int64_t{run % 9}, std::to_string(run % 99991), kztest::PxCell{y}, std::string("x")});
  }
  w.Write(folder.Native() + "/RUNS.DB");
  std::vector<std::string> passwords;
  LocalSql sql(folder.Win(), &passwords);
  for (const char* columns : {"S, A", "Y", "A"}) {
    const auto byTable = Rows(sql, std::string("SELECT DISTINCT ") + columns + " FROM RUNS.DB ORDER BY " + columns);
    const auto bySqlite = Rows(sql, std::string("SELECT DISTINCT ") + columns +
                                        " FROM RUNS.DB WHERE X IS NOT NULL OR X IS NULL ORDER BY " + columns);
    EXPECT_GE(byTable.size(), 200u) << columns;
    EXPECT_EQ(byTable, bySqlite) << columns;
  }
  EXPECT_GT(Rows(sql, "SELECT DISTINCT S, A FROM RUNS.DB ORDER BY S, A").size(), 40000u);
}

TEST(LocalSql, DistinctOverATableThatTurnsFromFewCombinationsToManyMatchesSQLite) {
  // Few combinations, then a quarter of a million met once each, more than a
  // set kept in the cache holds, in no order; then records that mostly repeat
  // them, with some new ones among them and short codes stored with bytes
  // after their end (the same values as the plain ones met before).
  kztest::ScratchFolder folder;
  kztest::ParadoxWriter w({{"S", 'S'}, {"A", 'A', 5}, {"X", 'A', 1}});
  const auto add = [&w](int k, bool padded) {
    const kztest::PxCell s = k % 1009 == 0 ? kztest::PxCell{} : kztest::PxCell{std::int64_t{(k / 100000 + k) % 10 - 4}};
    char code[8];
    const auto number = static_cast<int>(k * 7919LL % 100000);
    if (k % 211 == 0)
      std::snprintf(code, sizeof code, "%03d", number % 1000);
    else
      std::snprintf(code, sizeof code, "%05d", number);
    if (padded && std::strlen(code) == 3)
      w.Add({s, kztest::PxRaw{std::string(code) + std::string("\0z", 2)}, std::string("x")});
    else
      w.Add({s, std::string(code), std::string("x")});
  };
  for (int i = 0; i < 50000; ++i) add(i % 24, false);
  for (int k = 0; k < 250000; ++k) add(k, false);
  for (int i = 0; i < 150000; ++i) add(i % 9 == 0 ? 250000 + i : (i * 13) % 250000, true);
  w.Write(folder.Native() + "/TURNS.DB");
  std::vector<std::string> passwords;
  LocalSql sql(folder.Win(), &passwords);
  for (const char* order : {"S, A", "S DESC, A", "S, A DESC"}) {
    const auto byTable = Rows(sql, std::string("SELECT DISTINCT S, A FROM TURNS.DB ORDER BY ") + order);
    const auto bySqlite =
        Rows(sql, std::string("SELECT DISTINCT S, A FROM TURNS.DB WHERE X IS NOT NULL OR X IS NULL ORDER BY ") + order);
    EXPECT_GT(byTable.size(), 250000u) << order;
    EXPECT_EQ(byTable, bySqlite) << order;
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
    // The different divisors keep the columns from changing in step: row 8 takes numbers[1],
    // integers[2], texts[1] and bytes[1].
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

TEST(LocalSql, DistinctOfColumnsReadAsTheirStoredBytesMatchesSQLite) {
  // Integers, text and bytes side by side within eight bytes of the record
  // are kept as those bytes: negative and positive integers, NULLs (every
  // column of a row at once too), text whose stored bytes go on after its
  // end (one value for different bytes), a text of a whole word, and both
  // directions. A table whose text is converted from another code page
  // (866) must give the converted text.
  const std::vector<kztest::PxField> fields = {{"S", 'S'}, {"A", 'A', 4}, {"L", 'I'},    {"Y", 'Y', 2},
                                               {"P", '+'}, {"W", 'A', 8}, {"X", 'A', 1}, {"F", 'A', 8}};
  const kztest::PxCell shorts[] = {kztest::PxCell{}, std::int64_t{-32767}, std::int64_t{-1},
                                   std::int64_t{0},  std::int64_t{1},      std::int64_t{32767}};
  const kztest::PxCell texts[] = {kztest::PxCell{},
                                  std::string("a"),
                                  kztest::PxRaw{std::string("a\0b\0", 4)},
                                  kztest::PxRaw{std::string("a\0\0c", 4)},
                                  kztest::PxRaw{std::string("\0xyz", 4)},
                                  std::string("ab"),
                                  std::string("abcd"),
                                  std::string("\x81\x40"),
                                  std::string("\xA0\xE0")};
  const kztest::PxCell longs[] = {kztest::PxCell{}, std::int64_t{-2147483647}, std::int64_t{-65536},
                                  std::int64_t{0},  std::int64_t{255},         std::int64_t{2147483647}};
  const kztest::PxCell bytes[] = {kztest::PxCell{}, std::string("\0\1", 2), std::string("\xFF\xFF"),
                                  std::string("\1\0", 2)};
  const kztest::PxCell words[] = {std::string("12345678"),
                                  kztest::PxRaw{std::string("1234\0"
                                                            "678",
                                                            8)},
                                  std::string("1234"), std::string("\xE0\xE1\xE2\xE3\xE4\xE5\xE6\xE7")};
  kztest::ScratchFolder folder;
  for (const int codePage : {932, 866}) {
    kztest::PxOptions options;
    options.blockSizeKB = 1;
    options.codePage = codePage;
    kztest::ParadoxWriter w(fields, options);
    w.Add({kztest::PxCell{}, kztest::PxCell{}, kztest::PxCell{}, kztest::PxCell{}, std::int64_t{1}, kztest::PxCell{},
           std::string("x"), std::string("f")});
    for (int i = 0; i < 4000; ++i)
      w.Add({shorts[i % 6], texts[(i / 6) % 9], longs[(i / 5) % 6], bytes[(i / 7) % 4], std::int64_t{i % 50 + 2},
             words[(i / 3) % 4], std::string("x"), std::string("f")});
    const std::string table = codePage == 932 ? "STORED.DB" : "CYRILLIC.DB";
    w.Write(folder.Native() + "/" + table);
  }
  std::vector<std::string> passwords;
  LocalSql sql(folder.Win(), &passwords);
  for (const char* table : {"STORED.DB", "CYRILLIC.DB"}) {
    for (const char* order : {"S, A", "S DESC, A", "S, A DESC", "A, L", "A DESC, L DESC", "L, Y", "Y DESC", "S", "A",
                              "W", "W DESC", "P", "L, Y, P"}) {
      std::string columns = order;
      for (const char* word : {" DESC"})
        for (size_t at; (at = columns.find(word)) != std::string::npos;) columns.erase(at, std::strlen(word));
      const auto byTable = Rows(sql, "SELECT DISTINCT " + columns + " FROM " + table + " ORDER BY " + order);
      const auto bySqlite = Rows(
          sql, "SELECT DISTINCT " + columns + " FROM " + table + " WHERE X IS NOT NULL OR X IS NULL ORDER BY " + order);
      EXPECT_GE(byTable.size(), 3u) << table << " " << order;
      EXPECT_EQ(byTable, bySqlite) << table << " " << order;
    }
  }
  // Bytes after a text's end are no part of it.
  EXPECT_EQ(Rows(sql, "SELECT DISTINCT W FROM STORED.DB ORDER BY W"),
            (std::vector<std::string>{"NULL", "'1234'", "'12345678'", "'\xE0\xE1\xE2\xE3\xE4\xE5\xE6\xE7'"}));
}

TEST(LocalSql, DistinctRowsHandedOnWithoutSQLiteMatchSQLite) {
  // A statement that only hands on the table's distinct rows reads them from
  // the table after the first; any other use of them (a limit, an
  // expression, a filter, an outer query) stays with SQLite. Each is run as
  // written and with a filter that makes SQLite de-duplicate and sort alone.
  kztest::ScratchFolder folder;
  kztest::PxOptions options;
  options.blockSizeKB = 1;
  kztest::ParadoxWriter w({{"S", 'S'}, {"A", 'A', 5}, {"B", 'A', 8}}, options);
  for (int i = 0; i < 3000; ++i) {
    const kztest::PxCell a = i % 89 == 0 ? kztest::PxCell{} : kztest::PxCell{std::to_string((i * 31) % 700)};
    w.Add({kztest::PxCell{std::int64_t{i % 7 - 3}}, a, std::string("b")});
  }
  w.Write(folder.Native() + "/T.DB");
  kztest::ParadoxWriter one({{"S", 'S'}, {"A", 'A', 5}});
  one.Add({std::int64_t{4}, std::string("x")});
  one.Add({std::int64_t{4}, std::string("x")});
  one.Write(folder.Native() + "/ONE.DB");
  std::vector<std::string> passwords;
  LocalSql sql(folder.Win(), &passwords);
  const std::string all = " WHERE B IS NOT NULL OR B IS NULL";
  const auto both = [&](const std::string& before, const std::string& after) {
    const auto byTable = Rows(sql, before + after);
    EXPECT_EQ(byTable, Rows(sql, before + all + after)) << before << after;
    return byTable;
  };
  EXPECT_GT(both("SELECT DISTINCT S, A FROM T.DB", " ORDER BY S, A").size(), 600u);
  both("SELECT DISTINCT A, S FROM T.DB", " ORDER BY S, A");
  both("SELECT DISTINCT S, A, S FROM T.DB", " ORDER BY S DESC, A");
  both("SELECT DISTINCT A FROM T.DB", " ORDER BY A DESC");
  both("SELECT S, A FROM T.DB", " GROUP BY S, A ORDER BY S, A");
  EXPECT_EQ(both("SELECT DISTINCT S, A FROM T.DB", " ORDER BY S, A LIMIT 5 OFFSET 2").size(), 5u);
  both("SELECT DISTINCT S + 1, A FROM T.DB", " ORDER BY S, A");
  both("SELECT DISTINCT S, A || 'z' FROM T.DB", " ORDER BY S, A");
  EXPECT_EQ(Rows(sql, "SELECT DISTINCT S, A FROM T.DB WHERE S > 1 ORDER BY S, A"),
            Rows(sql, "SELECT DISTINCT S, A FROM T.DB WHERE S > 1 AND (B IS NOT NULL OR B IS NULL) ORDER BY S, A"));
  both("SELECT DISTINCT S, 'k', A FROM T.DB", " ORDER BY S, A");
  EXPECT_EQ(Rows(sql, "SELECT COUNT(*) FROM (SELECT DISTINCT S, A FROM T.DB ORDER BY S, A)"),
            Rows(sql, "SELECT COUNT(*) FROM (SELECT DISTINCT S, A FROM T.DB" + all + " ORDER BY S, A)"));
  EXPECT_EQ(Rows(sql, "SELECT DISTINCT S, A FROM ONE.DB ORDER BY S, A"), (std::vector<std::string>{"4,'x'"}));
  // Runs left halfway, and run again, give every row again.
  auto s = sql.Prepare("SELECT DISTINCT S, A FROM T.DB ORDER BY S, A");
  const auto whole = Rows(sql, "SELECT DISTINCT S, A FROM T.DB ORDER BY S, A");
  for (int run = 0; run < 3; ++run) {
    std::vector<std::string> rows;
    for (bool more = s->First(); more && (run == 2 || rows.size() < 10u); more = s->Next())
      rows.push_back(Show(s->Column(0)) + "," + Show(s->Column(1)));
    EXPECT_EQ(rows, std::vector<std::string>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(rows.size())));
    EXPECT_EQ(rows.size(), run == 2 ? whole.size() : 10u);
  }
}

TEST(LocalSql, AStatementHandingOnDistinctRowsFailsOnceItsConnectionIsClosed) {
  kztest::ScratchFolder folder;
  kztest::ParadoxWriter w({{"S", 'S'}, {"A", 'A', 5}, {"B", 'A', 8}});
  for (int i = 0; i < 100; ++i) w.Add({std::int64_t{i % 7}, std::to_string(i % 13), std::string("b")});
  w.Write(folder.Native() + "/T.DB");
  std::vector<std::string> passwords;
  auto sql = std::make_unique<LocalSql>(folder.Win(), &passwords);
  auto s = sql->Prepare("SELECT DISTINCT S, A FROM T.DB ORDER BY S, A");
  ASSERT_TRUE(s->First());
  ASSERT_TRUE(s->Next());  // from the table, past SQLite's first row
  EXPECT_EQ(Show(s->Column(0)) + "," + Show(s->Column(1)), "0,'1'");
  sql.reset();
  EXPECT_FALSE(s->Valid());
  for (const auto& use :
       std::vector<std::function<void()>>{[&] { s->ColumnView(0); }, [&] { s->Column(1); }, [&] { s->Next(); }}) {
    try {
      use();
      ADD_FAILURE() << "no error";
    } catch (const EDBEngineError& e) {
      EXPECT_EQ(e.Code(), bde::errc::kNotConnected);
    }
  }
}

namespace {

// A folder of small tables T0.DB, T1.DB, ... with the fields A and B.
void WriteTables(const kztest::ScratchFolder& folder, int count, int rows = 3) {
  for (int t = 0; t < count; ++t) {
    kztest::ParadoxWriter w({{"A", 'S'}, {"B", 'A', 8}});
    for (int r = 0; r < rows; ++r) w.Add({std::int64_t{r + 1}, std::string("b") + std::to_string(r)});
    w.Write(folder.Native() + "/T" + std::to_string(t) + ".DB");
  }
}

std::string Message(LocalSql& sql, const std::string& statement) {
  try {
    Rows(sql, statement);
  } catch (const EDBEngineError& e) {
    return e.Message();
  }
  return "";
}

}  // namespace

TEST(LocalSql, EveryTableOfTheFolderIsKnownWithoutAnEarlierStatement) {
  kztest::ScratchFolder folder;
  WriteTables(folder, 12);
  std::vector<std::string> passwords;
  const std::vector<std::string> columns = {"0,'A','SMALLINT',0,NULL,0", "1,'B','CHAR(8)',0,NULL,0"};
  {
    LocalSql sql(folder.Win(), &passwords);
    // Descriptions answer first, in every spelling of the name.
    EXPECT_EQ(Rows(sql, "PRAGMA table_info(\"T0.DB\")"), columns);
    EXPECT_EQ(Rows(sql, "PRAGMA table_info(t1)"), columns);
    EXPECT_EQ(Rows(sql, "SELECT * FROM pragma_table_info('T2.DB')"), columns);
    EXPECT_EQ(Rows(sql, "SELECT name FROM pragma_table_xinfo('T3') ORDER BY cid"),
              (std::vector<std::string>{"'A'", "'B'"}));
    EXPECT_TRUE(Rows(sql, "PRAGMA index_list(\"T4.DB\")").empty());
    EXPECT_EQ(Rows(sql, "SELECT COUNT(*) FROM json_each('[1,2]')"), (std::vector<std::string>{"2"}));
  }
  LocalSql sql(folder.Win(), &passwords);
  // More tables on one connection than SQLite attaches schemas, each named
  // the way that reads as schema.table.
  std::string sum = "SELECT ";
  for (int t = 0; t < 12; ++t) {
    EXPECT_EQ(Rows(sql, "SELECT COUNT(*) FROM T" + std::to_string(t) + ".DB"), (std::vector<std::string>{"3"}));
    sum += (t ? " + " : "") + std::string("(SELECT SUM(A) FROM T") + std::to_string(t) + ".DB)";
  }
  EXPECT_EQ(Rows(sql, sum), (std::vector<std::string>{"72"}));
  EXPECT_EQ(Rows(sql, "SELECT T0.DB.B FROM T0.DB JOIN \"T1.DB\" USING (A) WHERE T1.DB.A = 2"),
            (std::vector<std::string>{"'b1'"}));
  // A table made after the folder was listed, and names that are no table.
  WriteTables(folder, 0);
  kztest::ParadoxWriter later({{"N", 'S'}});
  later.Add({std::int64_t{7}});
  later.Write(folder.Native() + "/LATER.DB");
  EXPECT_EQ(Rows(sql, "SELECT N FROM LATER.DB"), (std::vector<std::string>{"7"}));
  EXPECT_EQ(CodeOf(sql, "SELECT * FROM T0.DB JOIN NOSUCH.DB USING (A)"), bde::errc::kNoSuchTable);
  EXPECT_EQ(Message(sql, "SELECT * FROM T0.DB JOIN NOSUCH.DB USING (A)"), "Table does not exist. NOSUCH.DB");
  EXPECT_EQ(Rows(sql, "WITH T5(A) AS (SELECT 9) SELECT A FROM T5"), (std::vector<std::string>{"9"}));
}

#ifdef __linux__
namespace {

// Counts the openings of a file while it lives. Closings are watched too:
// the system folds an event into an unread one just like it.
class OpenCounter {
 public:
  explicit OpenCounter(const std::string& file) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    inotify_add_watch(fd_, file.c_str(), IN_OPEN | IN_CLOSE_NOWRITE);
  }
  ~OpenCounter() { close(fd_); }
  int Take() {
    int opens = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;)
      for (char* p = buffer; p < buffer + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
        opens += (reinterpret_cast<inotify_event*>(p)->mask & IN_OPEN) != 0;
    return opens;
  }

 private:
  int fd_;
};

}  // namespace

TEST(LocalSql, EachRunOfAStatementOpensEachFileOnce) {
  kztest::ScratchFolder folder;
  WriteTables(folder, 1, 50);
  std::vector<std::string> passwords;
  LocalSql sql(folder.Win(), &passwords);
  OpenCounter opens(folder.Native() + "/T0.DB");
  // Both names, and the inner side of a join scanned once for every outer row.
  auto s = sql.Prepare("SELECT COUNT(*) FROM T0.DB a, T0 b, \"T0.DB\" c WHERE a.A = b.A AND b.A = c.A");
  ASSERT_TRUE(s->First());
  EXPECT_EQ(std::get<std::int64_t>(s->Column(0)), 50);
  EXPECT_EQ(opens.Take(), 1);
  ASSERT_TRUE(s->First());
  EXPECT_EQ(opens.Take(), 1);
  EXPECT_EQ(Rows(sql, "SELECT COUNT(*) FROM T0.DB"), (std::vector<std::string>{"50"}));
  EXPECT_EQ(opens.Take(), 1);
}
#endif

TEST(LocalSql, OnlyTheListedFunctionsRunAndARefusalNamesWhatItRefuses) {
  kztest::ScratchFolder folder;
  WriteTables(folder, 1);
  std::vector<std::string> passwords;
  LocalSql sql(folder.Win(), &passwords);
  const std::pair<const char*, const char*> allowed[] = {
      {"SELECT abs(-2), coalesce(NULL, 1), upper('a'), 'ab' LIKE 'a%', typeof(1)", "2,1,'A',1,'integer'"},
      {"SELECT count(*), sum(A), group_concat(B, '|') FROM T0.DB", "3,6,'b0|b1|b2'"},
      {"SELECT row_number() OVER (ORDER BY A DESC) FROM T0.DB LIMIT 1", "1"},
      {"SELECT date('2024-02-29', '+1 day'), length(current_date) > 0", "'2024-03-01',1"},
      {"SELECT json_extract('{\"a\":[1,2]}', '$.a[1]'), '{\"b\":3}' ->> '$.b'", "2,3"},
      {"SELECT sqrt(16), floor(2.5), pi() > 3", "4,2,1"},
      {"SELECT sqlite_version() <> ''", "1"},
  };
  for (const auto& [statement, row] : allowed) EXPECT_EQ(Rows(sql, statement), (std::vector<std::string>{row}));
  for (const char* function : {"fts3_tokenizer('simple')", "load_extension('x')", "sqlite_compileoption_get(0)",
                               "sqlite_source_id()", "sqlite_compileoption_used('X')"}) {
    const std::string statement = std::string("SELECT ") + function + " FROM T0.DB";
    EXPECT_EQ(CodeOf(sql, statement), bde::errc::kSqlError) << function;
    const std::string name = std::string(function).substr(0, std::string(function).find('('));
    EXPECT_NE(Message(sql, statement).find("function " + name + " is refused"), std::string::npos)
        << Message(sql, statement);
  }
  EXPECT_EQ(Message(sql, "PRAGMA user_version = 3"),
            "Only statements that read are run; PRAGMA statements are refused.");
}

TEST(LocalSql, TheManualListsEveryFunctionThatRuns) {
  const std::string manual = kztest::ReadFile(std::string(KZ_SOURCE_DIR) + "/doc/kzsql.md");
  ASSERT_FALSE(manual.empty());
  for (const char* function : bde::AllowedFunctions())
    EXPECT_NE(manual.find(std::string("`") + function + "`"), std::string::npos) << function;
}

namespace {

// The files of this process that SQLite made for its temporary data, as the
// system shows them while they are open (SQLite removes their names at once
// on POSIX; Windows keeps them until they are closed).
std::vector<std::string> SqliteScratchFiles(const std::string& workFolder) {
  std::vector<std::string> found;
#ifdef _WIN32
  for (const auto& entry : std::filesystem::directory_iterator(workFolder))
    if (entry.path().filename().string().rfind("etilqs_", 0) == 0) found.push_back(entry.path().string());
#else
  (void)workFolder;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.find("etilqs_") != std::string::npos) found.push_back(target);
  }
#endif
  return found;
}

}  // namespace

TEST(LocalSql, TemporaryFilesOfALargeSortStayInTheUsersWorkFolder) {
  kztest::ScratchFolder folder;
  std::vector<std::string> passwords;
  LocalSql sql(folder.Win(), &passwords);
  const std::string work = win::NativePath(WorkFolder()).value();
  ASSERT_FALSE(work.empty());
  // Some 20 MB of rows to sort: more than SQLite sorts in memory.
  auto s = sql.Prepare(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000) "
      "SELECT i, randomblob(100) AS r FROM n ORDER BY r");
  ASSERT_TRUE(s->First());
  const std::vector<std::string> files = SqliteScratchFiles(work);
  ASSERT_FALSE(files.empty());
  for (const std::string& file : files) EXPECT_EQ(file.rfind(work, 0), 0u) << file << " outside " << work;
  int rows = 1;
  while (s->Next()) ++rows;
  EXPECT_EQ(rows, 200000);
}

TEST(LocalSql, MessagesAreCodePage932AlsoOnAConnectionThatReadsUtf8) {
  kztest::ScratchFolder folder;
  WriteTables(folder, 1);
  std::vector<std::string> passwords;
  bde::OpenOptions utf8;
  utf8.utf8Text = true;
  LocalSql sql(folder.Win(), &passwords, utf8);
  EXPECT_EQ(Message(sql, "SELECT \"名前\" FROM T0.DB"), "Invalid field name. " + kztest::Sjis("名前"));
  // A character that code page 932 lacks shows as "?".
  EXPECT_EQ(Message(sql, "SELECT * FROM \"見\xF0\x9F\x98\x80.DB\""),
            "Table does not exist. " + kztest::Sjis("見") + "?.DB");
}

// A table whose block chain is damaged: the statements that read it fail with
// the error the walk at open gives, word for word. The system's own path gives
// no row first, whether the statement reads the whole table before its first
// row (a DISTINCT, even where a value of a record before the damage fails
// first) or streams; a caller that takes the rows before the damage gets them,
// then the error.
TEST(LocalSql, ADamagedBlockChainFailsTheStatementWithTheWalksError) {
  kztest::PxOptions options;
  options.recordsPerBlock = 4;
  kztest::ParadoxWriter writer({{"ID", 'S'}, {"FLAG", 'L'}}, options);
  for (int i = 0; i < 10; ++i) writer.Add({std::int64_t{i}, i % 2 == 0});
  const std::size_t block3 = writer.BlockOffset(3);
  std::string db = writer.Build().db;
  const auto put16 = [&db](std::size_t at, unsigned v) {
    db[at] = static_cast<char>(v & 0xFF);
    db[at + 1] = static_cast<char>(v >> 8);
  };
  put16(block3 + bde::pxlayout::kBlockNext, 1);  // a cycle, after the third block's records
  std::string badValue = db;
  badValue[writer.BlockOffset(1) + bde::pxlayout::kBlockHeaderSize + 2] = static_cast<char>(0x82);  // record 1's FLAG
  kztest::ScratchFolder folder;
  const auto what = [](const std::function<void()>& run) {
    try {
      run();
    } catch (const EDBEngineError& e) {
      EXPECT_EQ(e.Code(), bde::errc::kFileCorrupt);
      return std::string(e.what());
    }
    ADD_FAILURE() << "no error";
    return std::string();
  };
  const std::string path = folder.Native() + "/T.DB";
  std::vector<std::string> passwords;
  for (const std::string* table : {&db, &badValue}) {
    std::ofstream(path, std::ios::binary) << *table;
    const std::string walk = what([&] { bde::ParadoxTable::Open(path, {}); });
    ASSERT_NE(walk.find("a cycle"), std::string::npos) << walk;
    LocalSql sql(folder.Win(), &passwords);
    EXPECT_EQ(what([&] { Rows(sql, "SELECT DISTINCT ID, FLAG FROM T.DB ORDER BY ID, FLAG"); }), walk);
    auto plain = sql.Prepare("SELECT ID FROM T.DB");
    EXPECT_EQ(what([&] { plain->First(); }), walk);
  }
  bde::OpenOptions streaming;
  streaming.chainCheckedAsRead = true;
  std::ofstream(path, std::ios::binary) << db;
  LocalSql sql(folder.Win(), &passwords, streaming);
  auto plain = sql.Prepare("SELECT ID FROM T.DB");
  std::vector<std::int64_t> given;
  EXPECT_EQ(what([&] {
              for (bool more = plain->First(); more; more = plain->Next())
                given.push_back(std::get<std::int64_t>(plain->Column(0)));
            }),
            what([&] { bde::ParadoxTable::Open(path, {}); }));
  EXPECT_EQ(given, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(CodeOf(sql, "SELECT DISTINCT ID FROM T.DB ORDER BY ID"), bde::errc::kFileCorrupt);
}
