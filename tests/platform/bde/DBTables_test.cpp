#include "platform/bde/DBTables.h"

#include <gtest/gtest.h>

#include <variant>

#include "platform/bde/EngineError.h"
#include "tests/support/ParadoxWriter.h"
#include "tests/support/TestSupport.h"

// What a tool sees of a folder through a database: its table files, each
// table's layout opened with the session's passwords, and statements that
// live as long as the connection.
TEST(DBTables, ADatabaseListsDescribesAndQueriesTheTablesOfItsFolder) {
  kztest::ScratchFolder folder;
  kztest::ParadoxWriter plain({{"ID", 'I'}, {"NAME", 'A', 10}});
  plain.Add({std::int64_t{1}, std::string("one")});
  plain.Add({std::int64_t{2}, std::string("two")});
  plain.Write(folder.Native() + "/TREEMST.DB");
  kztest::PxOptions secret;
  secret.password = "kz-secret";
  kztest::ParadoxWriter({{"ID", 'I'}}, secret).Write(folder.Native() + "/Admin.db");
  folder.Write("NOTES.TXT", "not a table");
  folder.MakeDir("SUB.DB");

  TSession session(nullptr);
  session.SetAutoSessionName(true);
  TDatabase db(nullptr);
  db.SessionName = session.SessionName;
  db.DatabaseName = folder.Win();
  TStringList names;
  EXPECT_THROW(db.GetTableNames(names), EDatabaseError);
  EXPECT_THROW(db.DescribeTable("TREEMST.DB"), EDatabaseError);
  EXPECT_THROW(db.PrepareStatement("SELECT 1"), EDatabaseError);
  db.Open();

  db.GetTableNames(names);
  ASSERT_EQ(names.Count(), 2);  // files only, in byte order
  EXPECT_EQ(names.Get(0), "Admin.db");
  EXPECT_EQ(names.Get(1), "TREEMST.DB");

  const bde::TableInfo info = db.DescribeTable("TREEMST.DB");
  EXPECT_EQ(info.recordCount, 2u);
  ASSERT_EQ(info.fields.size(), 2u);
  EXPECT_EQ(info.fields[1].name, "NAME");
  EXPECT_EQ(info.fields[1].type, bde::ftype::kAlpha);
  EXPECT_FALSE(info.encrypted);

  try {
    db.DescribeTable("Admin.db");
    ADD_FAILURE() << "an encrypted table opened without its password";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.Code(), bde::errc::kPasswordRequired);
  }
  session.AddPassword("kz-secret");  // counts from the next open on
  EXPECT_TRUE(db.DescribeTable("Admin.db").encrypted);
  try {
    db.DescribeTable("MISSING.DB");
    ADD_FAILURE() << "a missing table described";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.Code(), bde::errc::kNoSuchTable);
  }

  auto statement = db.PrepareStatement("SELECT NAME FROM TREEMST ORDER BY ID DESC");
  ASSERT_TRUE(statement->First());
  EXPECT_EQ(std::get<std::string>(statement->Column(0)), "two");
  db.Close();
  EXPECT_FALSE(statement->Valid());
}

TEST(DBTables, AQueryRaisesTheEnginesErrorWithItsFile) {
  kztest::ScratchFolder folder;
  folder.Write("BROKEN.DB", "this is no table at all");
  TDatabase db(nullptr);
  db.DatabaseName = folder.Win();
  db.Open();
  TQuery query(nullptr);
  query.DatabaseName = folder.Win();
  query.SQL.Add("SELECT * FROM BROKEN.DB");
  try {
    query.Open();
    ADD_FAILURE() << "a damaged table opened";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.Code(), bde::errc::kHeaderCorrupt);
    ASSERT_EQ(e.ErrorCount(), 1);
    EXPECT_EQ(e.Errors(0).ErrorCode, bde::errc::kHeaderCorrupt);
    EXPECT_NE(e.FileName().find("BROKEN.DB"), std::string::npos) << e.FileName();
  }
}

namespace {

// Every row of a query as its fields' values, Next called past the end once more.
std::vector<std::vector<Variant>> FieldRows(TQuery& query) {
  std::vector<std::vector<Variant>> rows;
  query.Open();
  for (; !query.Eof(); query.Next()) {
    std::vector<Variant> row;
    for (int f = 0; f < query.FieldCount(); ++f) row.push_back(query.Fields(f).AsVariant());
    rows.push_back(row);
  }
  query.Next();
  EXPECT_TRUE(query.Eof());
  query.Close();
  return rows;
}

}  // namespace

TEST(DBTables, AQueryOverADistinctScanGivesTheFieldsSQLiteGives) {
  // The rows of a distinct scan of integers, text and bytes read straight
  // into the fields after the first: each field's value and type as SQLite's
  // own de-duplication gives them (the filter on X), texts of every length
  // from none to a whole word after one another in one field, NULLs, both
  // directions; again after the query is closed and opened.
  kztest::ScratchFolder folder;
  kztest::ParadoxWriter w(
      {{"S", 'S'}, {"A", 'A', 6}, {"L", 'I'}, {"Y", 'Y', 3}, {"P", '+'}, {"W", 'A', 8}, {"X", 'A', 1}});
  const kztest::PxCell texts[] = {
      kztest::PxCell{},      std::string("a"),        std::string("ab"),
      std::string("abc"),    std::string("abcd"),     std::string("abcde"),
      std::string("abcdef"), std::string("\x81\x40"), kztest::PxRaw{std::string("q\0r\0\0\0", 6)}};
  const kztest::PxCell words[] = {std::string("12345678"), std::string("1234567"), std::string("z"), kztest::PxCell{}};
  const kztest::PxCell bytes[] = {kztest::PxCell{}, std::string("\0\1\0", 3), std::string("\xFF\xFF\xFF"),
                                  std::string("abc")};
  for (int i = 0; i < 2000; ++i) {
    const kztest::PxCell s = i % 17 == 0 ? kztest::PxCell{} : kztest::PxCell{std::int64_t{i % 9 - 4}};
    w.Add({s, texts[(i / 9) % 9], std::int64_t{(i % 5 - 2) * 100000}, bytes[(i / 3) % 4], std::int64_t{i % 40 + 1},
           words[(i / 7) % 4], std::string("x")});
  }
  w.Write(folder.Native() + "/T.DB");
  TDatabase db(nullptr);
  db.DatabaseName = folder.Win();
  db.Open();
  for (const char* order : {"S, A", "A DESC, S", "L, Y", "Y DESC, L DESC", "W", "P", "A"}) {
    std::string columns = order;
    for (size_t at; (at = columns.find(" DESC")) != std::string::npos;) columns.erase(at, 5);
    TQuery fed(nullptr), bySqlite(nullptr);
    fed.DatabaseName = bySqlite.DatabaseName = folder.Win();
    fed.SQL.Add("SELECT DISTINCT " + columns + " FROM T.DB ORDER BY " + order);
    bySqlite.SQL.Add("SELECT DISTINCT " + columns + " FROM T.DB WHERE X IS NOT NULL OR X IS NULL ORDER BY " + order);
    const auto rows = FieldRows(fed);
    EXPECT_GE(rows.size(), 4u) << order;
    EXPECT_EQ(rows, FieldRows(bySqlite)) << order;
    EXPECT_EQ(rows, FieldRows(fed)) << order;
  }
  // Rows handed on stop with the connection: the next one is refused, not read.
  TQuery query(nullptr);
  query.DatabaseName = folder.Win();
  query.SQL.Add("SELECT DISTINCT S, A FROM T.DB ORDER BY S, A");
  query.Open();
  query.Next();
  ASSERT_FALSE(query.Eof());
  db.Close();
  try {
    query.Next();
    ADD_FAILURE() << "a row read after its connection was closed";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.Code(), bde::errc::kNotConnected);
  }
}
