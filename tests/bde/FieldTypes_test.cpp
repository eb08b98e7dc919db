/*
 * Checks two lookup tables of the engine layer: the field types by code, and the error texts by
 * number. A field type carries a declared SQL name, and that name must lead back to the same SQL
 * type through SqlTypeOfDeclared. Error codes must each have a text of their own, with one common
 * text for unknown codes.
 */
#include "platform/bde/FieldTypes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/bde/EngineError.h"

namespace {

using bde::SqlType;

}  // namespace

// Every field type reads back as the SQL type its declaration names, so a
// column's type never depends on which of two tables was asked.
TEST(FieldTypes, EachTypeHasOneNameAndOneSqlType) {
  int known = 0;
  // The counter is wider than the byte it is cast to; an 8-bit one would wrap from 255 to 0 and
  // never end the loop.
  for (unsigned code = 0; code < 256; ++code) {
    const bde::FieldType* t = bde::FindFieldType(static_cast<std::uint8_t>(code));
    if (t == nullptr) continue;
    ++known;
    EXPECT_EQ(t->code, code);
    EXPECT_EQ(bde::SqlTypeOfDeclared(t->declared), t->sqlType) << t->name;
    // A size after the name, as in CHAR(20), must not change the type.
    EXPECT_EQ(bde::SqlTypeOfDeclared(std::string(t->declared) + "(20)"), t->sqlType) << t->name;
  }
  // Adding or removing a field type means changing this count too.
  EXPECT_EQ(known, 17);
  const struct {
    std::uint8_t code;
    const char* name;
    const char* declared;
  } cases[] = {
      {bde::ftype::kAlpha, "Alpha", "CHAR"},
      {bde::ftype::kBlob, "Binary", "BLOB"},
      {bde::ftype::kMemo, "Memo", "MEMO TEXT"},
      {bde::ftype::kFmtMemo, "FmtMemo", "FMTMEMO BLOB"},
      {bde::ftype::kGraphic, "Graphic", "BLOB"},
      {bde::ftype::kBcd, "BCD", "BCD"},
      {bde::ftype::kTimestamp, "Timestamp", "TIMESTAMP"},
  };
  for (const auto& c : cases) {
    const bde::FieldType* t = bde::FindFieldType(c.code);
    ASSERT_NE(t, nullptr) << c.name;
    EXPECT_STREQ(t->name, c.name);
    EXPECT_STREQ(t->declared, c.declared);
  }
  // A code inside the byte range without an entry gives null, which callers must check.
  EXPECT_EQ(bde::FindFieldType(0x07), nullptr);
  EXPECT_EQ(bde::SqlTypeOfDeclared("VARCHAR(3)"), SqlType::kUnknown);
  EXPECT_EQ(bde::SqlTypeOfDeclared(""), SqlType::kUnknown);
}

TEST(EngineError, EveryCodeHasItsOwnText) {
  const int codes[] = {bde::errc::kBlobFileMissing,  bde::errc::kLanguageDriverMissing, bde::errc::kHeaderCorrupt,
                       bde::errc::kFileCorrupt,      bde::errc::kBlobCorrupt,           bde::errc::kReadFailure,
                       bde::errc::kCannotAccessFile, bde::errc::kTranslateError,        bde::errc::kNoSuchTable,
                       bde::errc::kPasswordRequired, bde::errc::kUnknownDatabase,       bde::errc::kNotConnected,
                       bde::errc::kSqlError,         bde::errc::kUnknownField,          bde::errc::kInvalidTableName,
                       bde::errc::kReconnectNeeded};
  std::set<std::string> texts;
  for (int code : codes) {
    const std::string text = bde::EngineText(code);
    // This is the fallback for unknown codes, so getting it here means a listed code has no entry.
    EXPECT_NE(text, "Engine error") << code;
    // insert reports false for a text already in the set, which catches two codes sharing one.
    EXPECT_TRUE(texts.insert(text).second) << text;
  }
  EXPECT_STREQ(bde::EngineText(1), "Engine error");
  EXPECT_EQ(bde::EngineMessage(bde::errc::kUnknownDatabase, "KZDATA"), "Unknown database. KZDATA");
}
