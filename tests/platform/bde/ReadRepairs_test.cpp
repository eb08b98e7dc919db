/*
 * Checks that values and code pages which the table reader puts right, or doubts, are noted in a
 * shared ReadRepairs object. The tests hand that object to the reader through OpenOptions, read
 * tables built in memory or a sample, and then ask it for its notes. The calls whose names begin
 * with New give what has not been reported yet, so a second call comes back empty, whereas
 * ZeroedDigits still lists a column after it was reported.
 */
#include "platform/bde/ReadRepairs.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/bde/ParadoxTable.h"
#include "platform/win/Converter.h"
#include "tests/support/ParadoxWriter.h"

namespace {

using bde::ParadoxTable;
using kztest::ParadoxWriter;
using kztest::PxDecimal;
using kztest::PxRaw;

// 1 and a junk nibble B where its first decimal would be: read as 1.00.
PxRaw JunkDecimal() { return PxRaw{"\xC2" + std::string(14, '\0') + "\x01\xB3"}; }

TEST(ReadRepairs, ZeroedDigitsAreCountedOncePerRecordAndReportedOncePerColumn) {
  ParadoxWriter writer({{"ID", 'I'}, {"AMOUNT", '#', 2}, {"OTHER", '#', 2}});
  writer.Add({std::int64_t{1}, JunkDecimal(), PxDecimal{"1.5"}});
  writer.Add({std::int64_t{2}, PxDecimal{"2.25"}, PxDecimal{"3"}});
  writer.Add({std::int64_t{3}, JunkDecimal(), std::monostate{}});
  const auto files = writer.Build();
  bde::OpenOptions options;
  options.repairs = std::make_shared<bde::ReadRepairs>();
  const auto table = ParadoxTable::OpenBuffer("BCD.DB", files.db, std::nullopt, {}, options);
  // Two scans, as a statement that reads a table twice makes.
  for (int scan = 0; scan < 2; ++scan) {
    bde::Cursor cursor = table->NewCursor();
    ASSERT_TRUE(cursor.Next());
    // Both decimals of the junk value come back as zero, the valid 3 behind the B included. The
    // cell is fetched twice to show that a repeated read does not count as a second record.
    EXPECT_EQ(cursor.Get(1).Bytes(), "1.00");
    EXPECT_EQ(cursor.Get(1).Bytes(), "1.00");
    while (cursor.Next())
      for (std::size_t f = 0; f < 3; ++f) cursor.Get(f);
  }
  const auto fresh = options.repairs->NewZeroedDigits();
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0].table, "BCD.DB");
  EXPECT_EQ(fresh[0].field, 1u);
  EXPECT_EQ(fresh[0].fieldName, "AMOUNT");
  // Records 1 and 3 hold the junk. Over both scans they are read six times, yet the count is of
  // records, so it stays at 2.
  EXPECT_EQ(fresh[0].records, 2u);
  EXPECT_TRUE(options.repairs->NewZeroedDigits().empty()) << "a column is reported once";
  EXPECT_EQ(options.repairs->ZeroedDigits().size(), 1u);

  // Without a place to count in, the values read the same.
  const auto plain = ParadoxTable::OpenBuffer("BCD.DB", files.db, std::nullopt, {});
  bde::Cursor cursor = plain->NewCursor();
  ASSERT_TRUE(cursor.Next());
  EXPECT_EQ(cursor.Get(1).Bytes(), "1.00");
}

TEST(ReadRepairs, DoubtedCodePagesAreNotedOncePerTable) {
  // 1251 text under a 1252 header: flagged. A plain table is not.
  kztest::PxOptions latin;
  latin.codePage = 1252;
  latin.sortOrderName = "DBWINUS0";
  ParadoxWriter lying({{"NAME", 'A', 40}}, latin);
  // The names are stored as 1251 bytes, which makes the header's 1252 the wrong label.
  for (const char* v : {"Внешний мир", "Москва, улица Ленина", "Иванов Пётр Сергеевич", "Новосибирская область"})
    lying.Add({win::Converter("CP1251", "UTF-8").Convert(v).value()});
  const auto lyingFiles = lying.Build();
  ParadoxWriter plain({{"NAME", 'A', 10}});
  plain.Add({std::string("plain")});
  const auto plainFiles = plain.Build();
  bde::OpenOptions options;
  options.chooseCodePage = true;
  options.repairs = std::make_shared<bde::ReadRepairs>();
  for (int open = 0; open < 2; ++open) {
    ParadoxTable::OpenBuffer("PLAIN.DB", plainFiles.db, std::nullopt, {}, options);
    ParadoxTable::OpenBuffer("LYING.DB", lyingFiles.db, std::nullopt, {}, options);
  }
  const auto doubted = options.repairs->NewDoubtedCodePages();
  ASSERT_EQ(doubted.size(), 1u);
  EXPECT_EQ(doubted[0].table, "LYING.DB");
  EXPECT_EQ(doubted[0].choice.codePage, 1252);
  EXPECT_EQ(doubted[0].choice.looksLike, 1251);
  // Opening the table again after its doubt was handed out must not bring the doubt back.
  ParadoxTable::OpenBuffer("LYING.DB", lyingFiles.db, std::nullopt, {}, options);
  EXPECT_TRUE(options.repairs->NewDoubtedCodePages().empty()) << "a table is reported once";
}

TEST(ReadRepairs, TheSampleWithJunkDigitsIsCounted) {
  const std::string path = std::string(KZ_SAMPLES_DIR) + "/public/paradoxdriver/fields/bcd.db";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no sample tables at " KZ_SAMPLES_DIR;
  bde::OpenOptions options;
  options.repairs = std::make_shared<bde::ReadRepairs>();
  const auto table = ParadoxTable::Open(path, {}, options);
  bde::Cursor cursor = table->NewCursor();
  // The fetched values are dropped, because the test is after the repairs noted along the way.
  while (cursor.Next())
    for (std::size_t f = 0; f < table->Info().fields.size(); ++f) cursor.Get(f);
  const auto columns = options.repairs->ZeroedDigits();
  ASSERT_EQ(columns.size(), 1u);
  EXPECT_EQ(columns[0].fieldName, "C");
  EXPECT_GE(columns[0].records, 1u);
}

}  // namespace
