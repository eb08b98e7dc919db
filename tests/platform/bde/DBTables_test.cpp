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
